// The bench features on the window: the board by name, re-opening the same board, the trend
// window, the context menu; against simulators on pseudo-terminals found through the numbering.
#include "additions.h"
#include "boardsim.h"
#include "logsupport.h"
#include "readingslog.h"
#include "serialcontrol.h"
#include "support.h"
#include "tarn_simple.h"
#include "trendwindow.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

// Drives the real window and its additions with QTest while simulated boards answer on the serial
// side. A test builds a window over the shared port tree, attaches the additions, presses OPEN and
// waits for a reading that tells which board answered. What happened is then judged from several
// sides: the window's text and colours, the commands a simulator heard, and the rows of the
// readings log. Boards are replaced before each test function, but the tree and the log folder
// last for the whole run, so what one test leaves in them is still there for the next.
static const QByteArray kOutputsOn = "bit_set 9 1";

class TestAdditions : public QObject
{
    Q_OBJECT

    PortTree tree;
    // Slot i is linked as ttyACM<i> and is port i + 1 while all three links exist. Once ttyACM0 is
    // removed the later boards move down by one, which several tests rely on. A slot may be
    // emptied during a test; init() fills it again.
    std::vector<std::unique_ptr<BoardSim>> boards; // ttyACM0, 1, 2
    // Holds the CSV logs of all tests, so each test, and each data row, needs a file name of its
    // own.
    QTemporaryDir dir;

    // Pass false for windows that are compared as pictures: they are never activated, so focus and
    // cursor cannot make them differ.
    std::unique_ptr<TARN_Simple> window(bool show = true)
    {
        auto w = std::make_unique<TARN_Simple>(std::make_unique<board::SerialControl>(tree.root()));
        if (show)
            w->show();
        return w;
    }
    // The new simulator is built before the assignment destroys the one it replaces, and the link
    // is moved last.
    void plugIn(int i, int value)
    {
        boards[size_t(i)] = std::make_unique<BoardSim>();
        // The value is in place before the link exists, so nothing that finds the board through
        // the numbering can read another one first.
        boards[size_t(i)]->setValue(0, value);
        tree.link(QStringLiteral("ttyACM%1").arg(i), boards[size_t(i)]->slavePath());
    }
    // Menus pop up as top-level widgets, and a closed one may still exist, so only a visible one
    // counts. The result is null until one shows, which is why callers wait for it with
    // QTRY_VERIFY.
    static QMenu *openMenu()
    {
        for (QWidget *top : QApplication::topLevelWidgets())
            if (auto *menu = qobject_cast<QMenu *>(top); menu && menu->isVisible())
                return menu;
        return nullptr;
    }
    // Separators are left out, so the result can be compared with a plain list of the items in
    // order.
    static QStringList actionTexts(QMenu *menu)
    {
        QStringList texts;
        for (QAction *a : menu->actions())
            if (!a->isSeparator())
                texts << a->text();
        return texts;
    }
    // Matches by the start of the text because Qt may append a shortcut to an item, as in the edit
    // menu of a text box. Returns null when nothing matches; callers that go on to use the item
    // count on it being there.
    static QAction *action(QMenu *menu, const QString &start)
    {
        for (QAction *a : menu->actions())
            if (a->text().startsWith(start))
                return a;
        return nullptr;
    }

private slots:
    // Qt Test calls this before each test function and each data row, so every one starts with
    // boards reading 100, 200 and 300 and with all three links restored.
    void init()
    {
        boards.resize(3);
        for (int i = 0; i < 3; ++i)
            plugIn(i, 100 * (i + 1));
    }
    // Runs after a failed test too. A failing check returns from the test function at once and may
    // leave a menu open, which openMenu() would then find in the next test.
    void cleanup()
    {
        for (QWidget *top : QApplication::topLevelWidgets())
            if (qobject_cast<QMenu *>(top))
                top->close();
    }

    // --port: the board a link leads to, whatever its number; a typed number wins.
    void portByName()
    {
        QDir(tree.root()).mkpath(QStringLiteral("by-id"));
        const QString name = tree.root() + QStringLiteral("/by-id/board-b");
        // The name leads to dev/ttyACM1, itself a link to the simulator's terminal, so two links
        // lie between the name and the board.
        QVERIFY(QFile::link(tree.dev(QStringLiteral("ttyACM1")), name));
        auto w = window();
        auto *additions = new panel::Additions(w.get(), tree.root());
        additions->setPortName(name);
        QCOMPARE(w->ComSel->text(), QStringLiteral("2")); // its number now
        w->OpenPort->click();
        QTRY_COMPARE(w->VALUE_Text->text(), QStringLiteral("200"));
        // The outputs are switched on before the first read command, so this is the first thing a
        // freshly opened board hears.
        QCOMPARE(boards[1]->commands().first(), kOutputsOn);
        w->close();
        w->show();

        // The first board goes: the named one is port 1 now, and OPEN finds it there.
        QFile::remove(tree.dev(QStringLiteral("ttyACM0")));
        w->OpenPort->click();
        QCOMPARE(w->ComSel->text(), QStringLiteral("1"));
        QCOMPARE(w->serial->commPort(), qint16(1));
        // The simulator keeps its commands across both opens. Only a count of 2 shows that the
        // second OPEN reached it, since the first entry would look the same either way.
        QTRY_COMPARE(boards[1]->commands().count(kOutputsOn), 2);
        w->close();
        w->show();
        // Board 0 still runs although its link is gone, so an empty list shows that neither OPEN
        // went to it, even though it was port 1 at first.
        QVERIFY(boards[0]->commands().isEmpty());

        // Typing a number takes that number instead.
        w->show();
        w->ComSel->selectAll();
        // Key events count as typing: QLineEdit emits textEdited for them, but not for setText.
        // The selection made before lets the digit replace the old number instead of joining it.
        QTest::keyClicks(w->ComSel, QStringLiteral("2"));
        QCOMPARE(w->ComSel->text(), QStringLiteral("2"));
        w->OpenPort->click();
        QCOMPARE(w->serial->commPort(), qint16(2));
        // With ttyACM0 gone, ttyACM1 is port 1 and ttyACM2 is port 2, so typing 2 must give the
        // 300 of board 2 and not the 200 of the named board.
        QTRY_COMPARE(w->VALUE_Text->text(), QStringLiteral("300"));
        QCOMPARE(boards[2]->commands().first(), kOutputsOn);
    }

    void portNameLeadingToNoBoardOpensNothing()
    {
        auto w = window();
        auto *additions = new panel::Additions(w.get(), tree.root());
        // No test links ttyUSB7, so the name leads nowhere while three other boards could be
        // opened.
        const QString name = tree.dev(QStringLiteral("ttyUSB7"));
        additions->setPortName(name);
        QCOMPARE(w->ComSel->text(), QStringLiteral("1")); // unchanged
        w->OpenPort->click();
        QCOMPARE(w->VALUE_Text->text(), QStringLiteral("X"));
        QVERIFY2(w->VALUE_Text->toolTip().startsWith(name + QStringLiteral(": ")),
                 qPrintable(w->VALUE_Text->toolTip()));
        QVERIFY(!w->serial->portOpen());
        QCOMPARE(w->ComSel->text(), QStringLiteral("1"));
        // Gives an open that should not have happened time to send its first command before the
        // boards are checked.
        QTest::qWait(100);
        for (auto &b : boards)
            QVERIFY(b->commands().isEmpty()); // not port 1 in its place
    }

    // Re-opening after an unplug: only with the option, only the same board (here known by its
    // path: a pseudo-terminal has no serial number), its outputs switched on first.
    void reopenSameBoardOnly_data()
    {
        QTest::addColumn<bool>("reopen");
        QTest::addColumn<int>("backAs"); // the ttyACM the new simulator is linked as
        QTest::addColumn<bool>("reopened");
        QTest::newRow("same path") << true << 0 << true;
        QTest::newRow("asked for while polling") << true << 0 << true;
        QTest::newRow("another board") << true << 2 << false;
        QTest::newRow("option off") << false << 0 << false;
    }
    void reopenSameBoardOnly()
    {
        QFETCH(bool, reopen);
        QFETCH(int, backAs);
        QFETCH(bool, reopened);
        // The row's tag names the log, so the rows do not write to one another's file.
        const QString file = dir.filePath(QString::fromLatin1(QTest::currentDataTag()) + ".csv");
        auto w = window();
        auto *additions = new panel::Additions(w.get(), tree.root());
        QString error;
        QVERIFY(additions->startLog(file, &error));
        const bool late = QByteArray(QTest::currentDataTag()) == "asked for while polling";
        if (!late)
            additions->setReopen(reopen);
        w->OpenPort->click();
        QTRY_COMPARE(w->VALUE_Text->text(), QStringLiteral("100"));
        if (late)
            additions->setReopen(reopen); // the check mark, set while polling
        // Unplugged: the link goes with the terminal, as a USB board's node goes with it (a
        // link left to a freed terminal would lead to whoever takes its number next).
        boards[0]->hangUp();
        QFile::remove(tree.dev(QStringLiteral("ttyACM0")));
        QTRY_VERIFY(!w->serial->portOpen());
        QCOMPARE(additions->waitingForBoard(), reopen);
        if (reopen)
            QVERIFY(
                w->VALUE_Text->toolTip().contains(QStringLiteral("waiting for the same board")));
        QTest::qWait(700); // away for a while, at least one look
        // Taken after the hang-up, so this is the full list of what the first board heard. The log
        // is measured against it below.
        const QList<QByteArray> before = boards[0]->commands();
        if (backAs == 2)
            boards[2].reset(); // ttyACM2 is taken over by the new one below
        auto back = std::make_unique<BoardSim>();
        // 555 differs from the 100 shown before, so the text can only come from the board that
        // returned, not from an old reading.
        back->setValue(0, 555);
        tree.link(QStringLiteral("ttyACM%1").arg(backAs), back->slavePath());

        if (reopened) {
            QTRY_COMPARE(w->VALUE_Text->text(), QStringLiteral("555"));
            QCOMPARE(back->commands().first(), kOutputsOn);
            QVERIFY(w->refresh_inputs->isActive());
            QVERIFY2(
                w->VALUE_Text->toolTip().startsWith(QStringLiteral("reopen: the board was away ")),
                qPrintable(w->VALUE_Text->toolTip()));
            QVERIFY(!additions->waitingForBoard());
        } else {
            QTest::qWait(1500); // three looks
            // The new board can be found through the numbering here, so silence shows that it was
            // left alone, not that it was missing.
            QVERIFY(back->commands().isEmpty());
            QVERIFY(!w->serial->portOpen());
        }
        // The window is closed and destroyed before the log is read back, so the rows compared
        // below are no longer growing.
        w->close();
        w.reset();
        // Up to the close, what the first board heard, and at most the ticks the unplug cut
        // short (they show "X": their commands may have gone nowhere); after it, what the
        // board that came back heard, exactly.
        const LogFile log = readLog(file);
        // Index of the first "close" row, which splits the log between the two boards: with open,
        // read, read, close it is 3. Without such a row it equals the row count and the second
        // part is empty.
        qsizetype close = 0;
        while (close < log.rows.size() && log.rows[close].value(2) != u"close")
            ++close;
        const QList<QByteArray> upToClose = commandsOf(log.rows.mid(0, close));
        // The log may hold more than the board heard, but not less and nothing different: a
        // shorter or altered start makes the lists unequal.
        QCOMPARE(upToClose.mid(0, before.size()), before);
        for (qsizetype i = 0, n = 0; i < close; ++i) {
            // Running total of commands up to and including this row. If the board heard 5, an
            // open row (1) and two read rows (2 each) account for them; the next read row brings
            // the total to 7, so its reading in column 5 must be empty.
            n += commandsOf({log.rows[i]}).size();
            if (n > before.size())
                QCOMPARE(log.rows[i].value(5), QString());
        }
        // The close row yields no command, so what is left belongs to the new board. Without a
        // re-open both sides are empty.
        QCOMPARE(commandsOf(log.rows.mid(close)), back->commands());
        QStringList events;
        // Runs of the same event are folded into one, so open, read, read, read, close becomes
        // open, read, close and the number of ticks does not matter.
        for (const QStringList &row : log.rows)
            if (events.isEmpty() || events.last() != row.value(2))
                events << row.value(2);
        QCOMPARE(events, reopened
                             ? QStringList({"open", "read", "close", "reopen", "read", "close"})
                             : QStringList({"open", "read", "close"}));
        if (reopened) {
            for (const QStringList &row : log.rows)
                if (row.value(2) == u"reopen")
                    QVERIFY2(
                        row.value(6).startsWith(QStringLiteral("reopen: the board was away ")) &&
                            row.value(6).endsWith(QStringLiteral(" s")),
                        qPrintable(row.value(6)));
        }
    }

    void trendWindowWhilePolling()
    {
        auto w = window();
        auto *additions = new panel::Additions(w.get(), tree.root());
        w->OpenPort->click();
        additions->showTrend(); // opened while polling: figures from the next OPEN on, or now
        panel::TrendWindow *trend = additions->trendWindow();
        QVERIFY(trend && trend->isVisible());
        QCOMPARE(trend->windowTitle(), QStringLiteral("TARN USB-IO trend"));
        const panel::TrendModel *model = additions->trendModel();
        QTRY_VERIFY(model->readings() >= 5);
        // A channel is sent as one byte, so 300 does not fit and the ticks fail with one known
        // cause until the box is back at 0.
        w->InputID->setText(QStringLiteral("300"));
        QTRY_VERIFY(model->failures() >= 2);
        w->InputID->setText(QStringLiteral("0"));
        QTRY_COMPARE(w->VALUE_Text->text(), QStringLiteral("100"));
        trend->close();
        const qint64 closedAt = model->readings();
        QTRY_VERIFY(model->readings() >= closedAt + 5); // polling goes on without it
        additions->showTrend();
        QCOMPARE(additions->trendWindow(), trend); // the same, with its history
        // Board 0 has only ever given 100, so equal extremes show that failed ticks do not enter
        // them.
        QCOMPARE(model->minimum(), qint16(100));
        QCOMPARE(model->maximum(), qint16(100));
        // At least two ticks failed, yet there is one entry: failures with the same cause are
        // gathered under it.
        QCOMPARE(model->causes().size(), size_t(1));
        QCOMPARE(model->causes()[0].first, QStringLiteral("channel: 300 is out of range"));
        trend->refresh();
        QVERIFY(trend->figures()->text().contains(QStringLiteral("channel: 300 is out of range")));
        QVERIFY(model->exchanges() >= model->readings());
        QVERIFY(model->exchangeMedianMs() > 0 && model->exchangeMedianMs() < 200);
        // The median is treated as approximate and may lie slightly above the largest exchange,
        // hence the 3 % allowance. The ring test below allows 0.02 ms on 1 ms for the same reason.
        QVERIFY(model->exchangeMaxMs() >= model->exchangeMedianMs() * 0.97);
        const QImage picture = trend->grab().toImage();
        QVERIFY(!picture.isNull());
    }

    void trendRingStaysTenMinutes()
    {
        panel::TrendModel model;
        const qint64 step = 50;
        // Thirty minutes at 50 ms with both ends included make 36001 readings. The values run from
        // 0 to 999 over and over, so the extremes are the same for the last ten minutes as for the
        // whole run.
        for (qint64 ms = 0; ms <= 30 * 60 * 1000; ms += step)
            model.add(ms, qint16((ms / step) % 1000), QString(), 1000000);
        QVERIFY(model.size() <= panel::TrendModel::kCapacity);
        QCOMPARE(model.at(0).ms, 20 * 60 * 1000);                // ten minutes back, no more
        QCOMPARE(model.at(model.size() - 1).ms, 30 * 60 * 1000); // the newest
        // The count covers all readings ever added, including those the ring has since dropped.
        QCOMPARE(model.readings(), 30 * 60 * 20 + 1);
        QCOMPARE(model.minimum(), qint16(0));
        QCOMPARE(model.maximum(), qint16(999));
        QVERIFY(qAbs(model.exchangeMedianMs() - 1.0) < 0.02);
        model.addMissed(3);
        QCOMPARE(model.missed(), 3);
        model.reset();
        QCOMPARE(model.size(), size_t(0));
        QCOMPARE(model.readings(), 0);
    }

    void menuOutsideTheTextBoxes()
    {
        auto w = window();
        auto *additions = new panel::Additions(w.get(), tree.root());
        // The keyboard part needs this: setFocus() gives a widget the focus only in an active
        // window.
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        // The order matters twice: the open menu is compared with the whole list, and the items
        // are picked by index further down.
        const QStringList ours = {"Record readings to a file...", "Stop recording",
                                  "Show the trend", "Re-open the same board when it returns",
                                  "Limits..."};
        // Right-click on the reading, on a caption and on OPEN: the panel's menu.
        for (QWidget *where :
             {(QWidget *)w->VALUE_Text, (QWidget *)w->Label2, (QWidget *)w->OpenPort}) {
            QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(3, 3),
                                    where->mapToGlobal(QPoint(3, 3)));
            QApplication::sendEvent(where, &click);
            QTRY_VERIFY(openMenu());
            QCOMPARE(actionTexts(openMenu()), ours);
            // Closed before the next widget is tried, or openMenu() could find this menu again and
            // hide that the next one never came.
            openMenu()->close();
        }
        // The text boxes keep their own edit menu.
        QContextMenuEvent inBox(QContextMenuEvent::Mouse, QPoint(3, 3),
                                w->InputID->mapToGlobal(QPoint(3, 3)));
        QApplication::sendEvent(w->InputID, &inBox);
        QTRY_VERIFY(openMenu());
        // Undo marks the box's own edit menu. Both spellings are accepted, as the text may or may
        // not carry the "&" of a keyboard mnemonic.
        QVERIFY(action(openMenu(), QStringLiteral("&Undo")) ||
                action(openMenu(), QStringLiteral("Undo")));
        openMenu()->close();

        // The keyboard: the Menu key and Shift+F10 on OPEN; Shift+F10 in a box, its own.
        w->OpenPort->setFocus();
        for (const auto &[key, modifiers] :
             {std::pair{Qt::Key_Menu, Qt::NoModifier}, std::pair{Qt::Key_F10, Qt::ShiftModifier}}) {
            QTest::keyClick(w->OpenPort, key, modifiers);
            QTRY_VERIFY(openMenu());
            QCOMPARE(actionTexts(openMenu()), ours);
            openMenu()->close();
        }
        w->ComSel->setFocus();
        QTest::keyClick(w->ComSel, Qt::Key_F10, Qt::ShiftModifier);
        QTRY_VERIFY(openMenu());
        QVERIFY(!actionTexts(openMenu()).contains(ours[0]));
        openMenu()->close();

        // Each item does what it says.
        QCOMPARE(w->observer(), nullptr); // nothing is watched until an item is chosen
        // The caller owns the menu. Its items show the state at the time it was made, so a new one
        // is built after each change that is to be seen in it.
        QMenu *menu = additions->makeMenu();
        QVERIFY(!action(menu, ours[1])->isEnabled());
        action(menu, ours[3])->trigger();
        QVERIFY(additions->reopen());
        QCOMPARE(w->observer(), additions);
        delete menu;
        menu = additions->makeMenu();
        QVERIFY(action(menu, ours[3])->isChecked());
        action(menu, ours[2])->trigger();
        QTRY_VERIFY(additions->trendWindow() && additions->trendWindow()->isVisible());
        delete menu;

        const QString file = dir.filePath(QStringLiteral("menu.csv"));
        // Queued before the item is triggered, because trigger() does not return until the file
        // dialog is closed. The timer fires inside the dialog's own event loop and answers it
        // there.
        QTimer::singleShot(0, this, [file] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            dialog->selectFile(file);
            // Called through the base class because accept() is protected in QFileDialog but
            // public in QDialog.
            static_cast<QDialog *>(dialog)->accept();
        });
        menu = additions->makeMenu();
        action(menu, ours[0])->trigger();
        delete menu;
        QVERIFY(additions->logging());
        // Nine columns, as no limits are set; with limits the header gains a tenth.
        QCOMPARE(readLog(file).header.size(), 9);
        menu = additions->makeMenu();
        QVERIFY(action(menu, ours[1])->isEnabled());
        action(menu, ours[1])->trigger();
        QVERIFY(!additions->logging());
        delete menu;

        // A file that cannot be opened: a message box, and nothing changes.
        QString said;
        QTimer::singleShot(0, this, [this, &said] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            dialog->selectFile(dir.filePath(QStringLiteral("no-such-folder/r.csv")));
            static_cast<QDialog *>(dialog)->accept();
            // The message box appears only after the file dialog has gone, so it is looked for
            // every 10 ms. Its text is kept in a local of the test, which stays alive because
            // trigger() is still waiting further up the stack.
            auto *watch = new QTimer(this);
            connect(watch, &QTimer::timeout, this, [watch, &said] {
                if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                    said = box->text();
                    box->accept();
                    watch->deleteLater();
                }
            });
            watch->start(10);
        });
        menu = additions->makeMenu();
        action(menu, ours[0])->trigger();
        delete menu;
        QVERIFY2(said.startsWith(QStringLiteral("Cannot record the readings: ")), qPrintable(said));
        QVERIFY(!additions->logging());
    }

    // With limits, a reading outside them and an "X" show in the fail colour; a reading within
    // them, and any once the limits are cleared, leave the window the plain one, pixel for
    // pixel. The trend counts both, and the log's rows end with the column "limit" until the
    // limits are cleared, when the log starts afresh without it.
    void limitsInTheDigits()
    {
        // Each window polls a board of its own, and both boards must hold the same value whenever
        // the two windows are compared as pictures.
        boards[1]->setValue(0, 100);
        auto plain = window(false);
        plain->ComSel->setText(QStringLiteral("2"));
        auto w = window(false);
        auto *additions = new panel::Additions(w.get(), tree.root());
        additions->setLimits(panel::Limits{150, 250});
        const QString file = dir.filePath(QStringLiteral("limits.csv"));
        QString error;
        QVERIFY2(additions->startLog(file, &error), qPrintable(error));
        additions->showTrend();
        const QColor ink = w->VALUE_Text->palette().color(QPalette::WindowText);
        const QColor fail = w->palette().color(QPalette::LinkVisited);
        // If the two colours were equal, the colour checks below would prove nothing.
        QVERIFY(ink != fail);
        // The port number is the one difference the two windows are meant to have, so the plain
        // window shows 1 for the length of the picture and then gets its own number back.
        const auto same = [&] {
            const QString port = plain->ComSel->text();
            plain->ComSel->setText(QStringLiteral("1"));
            const bool equal = w->grab().toImage() == plain->grab().toImage();
            plain->ComSel->setText(port);
            return equal;
        };
        // The windows tick independently, so both are waited for before anything is compared.
        const auto shows = [&](const char *text) {
            QTRY_COMPARE(w->VALUE_Text->text(), QString::fromLatin1(text));
            QTRY_COMPARE(plain->VALUE_Text->text(), QString::fromLatin1(text));
        };
        const auto colour = [&] { return w->VALUE_Text->palette().color(QPalette::WindowText); };

        w->OpenPort->click();
        plain->OpenPort->click();
        shows("100");
        QTRY_COMPARE(colour(), fail);
        QVERIFY(!same());
        boards[0]->setValue(0, 200);
        boards[1]->setValue(0, 200);
        shows("200");
        QTRY_COMPARE(colour(), ink);
        QVERIFY(same());
        // The limits themselves are inside the range: 251 fails and 250 passes. Only board 0
        // changes here, as the plain window is not looked at.
        boards[0]->setValue(0, 251);
        QTRY_COMPARE(colour(), fail);
        boards[0]->setValue(0, 250);
        QTRY_COMPARE(colour(), ink);
        w->InputID->setText(QStringLiteral("300"));
        plain->InputID->setText(QStringLiteral("300"));
        shows("X");
        QTRY_COMPARE(colour(), fail);

        const panel::TrendModel *model = additions->trendModel();
        QVERIFY(model->passes() > 0 && model->fails() > 0);
        additions->trendWindow()->refresh();
        QVERIFY2(additions->trendWindow()->figures()->text().contains(
                     QStringLiteral("limits 150 to 250: %1 passed, ").arg(model->passes())),
                 qPrintable(additions->trendWindow()->figures()->text()));
        QTRY_VERIFY(readLog(file).rows.size() >= 10);
        const LogFile withLimits = readLog(file);
        QCOMPARE(withLimits.header.last(), QStringLiteral("limit"));
        QStringList seen;
        for (const QStringList &row : withLimits.rows) {
            QCOMPARE(row.size(), withLimits.header.size());
            if (row.value(2) != u"read") {
                QCOMPARE(row.last(), QString());
                continue;
            }
            const int reading = row.value(5).toInt();
            // Works out the verdict from the logged reading alone. The test for an empty field
            // matters because toInt() turns it into 0, which would pass under limits that include
            // 0.
            const bool pass = !row.value(5).isEmpty() && reading >= 150 && reading <= 250;
            QCOMPARE(row.last(), pass ? QStringLiteral("pass") : QStringLiteral("fail"));
            seen << row.last();
        }
        // Without both verdicts among the rows, the loop above could have passed without trying
        // one of them.
        QVERIFY(seen.contains(QStringLiteral("pass")) && seen.contains(QStringLiteral("fail")));

        additions->setLimits(std::nullopt);
        // Checked without waiting: clearing the limits restores the colour at once, even while "X"
        // is showing, and not at the next tick.
        QCOMPARE(colour(), ink);
        QVERIFY(same());
        boards[0]->setValue(0, 100);
        boards[1]->setValue(0, 100);
        w->InputID->setText(QStringLiteral("0"));
        plain->InputID->setText(QStringLiteral("0"));
        shows("100");
        QVERIFY(same());
        const qsizetype before = readLog(file).rows.size();
        // Rows must keep arriving after the change, which shows that recording went on when the
        // header changed.
        QTRY_VERIFY(readLog(file).rows.size() >= before + 3);
        QCOMPARE(readLog(file).header,
                 QString::fromLatin1(panel::ReadingsLog::kHeader).split(u','));
        additions->trendWindow()->refresh();
        QVERIFY(!additions->trendWindow()->figures()->text().contains(QStringLiteral("limits")));
    }

    // The menu's "Limits...": LO and HI, refused with the cause when LO is above HI, and
    // cleared by "No limits".
    void limitsFromTheMenu()
    {
        auto w = window();
        auto *additions = new panel::Additions(w.get(), tree.root());
        const auto dialog = [] {
            for (QWidget *top : QApplication::topLevelWidgets())
                if (auto *d = qobject_cast<QDialog *>(top); d && d->isVisible())
                    return d;
            // The cast gives both returns of the lambda the same type; a bare nullptr would not
            // compile beside the QDialog pointer.
            return static_cast<QDialog *>(nullptr);
        };
        const auto ask = [&](const char *lo, const char *hi) {
            QMenu *menu = additions->makeMenu();
            // Unlike the file dialog, this one does not hold up trigger(), so the menu can be
            // deleted and the boxes filled in from here without a timer.
            action(menu, QStringLiteral("Limits..."))->trigger();
            delete menu;
            QTRY_VERIFY(dialog());
            dialog()
                ->findChild<QLineEdit *>(QStringLiteral("lo"))
                ->setText(QString::fromLatin1(lo));
            dialog()
                ->findChild<QLineEdit *>(QStringLiteral("hi"))
                ->setText(QString::fromLatin1(hi));
        };
        const auto ok = [&] {
            dialog()->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        };
        ask("5", "1");
        ok();
        QVERIFY(dialog()); // stays for another try
        QCOMPARE(dialog()->findChild<QLabel *>(QStringLiteral("why"))->text(),
                 QStringLiteral("5:1: LO is above HI"));
        QCOMPARE(additions->limits(), std::nullopt);
        // Only LO is changed. HI still holds the 1 from the refused attempt, so OK now accepts -3
        // to 1.
        dialog()->findChild<QLineEdit *>(QStringLiteral("lo"))->setText(QStringLiteral("-3"));
        ok();
        QTRY_VERIFY(!dialog());
        QCOMPARE(additions->limits(), (panel::Limits{-3, 1}));
        ask("", "");
        QCOMPARE(dialog()->findChild<QLineEdit *>(QStringLiteral("lo"))->text(), QString());
        // Takes effect and closes the dialog by itself, without OK.
        dialog()->findChild<QPushButton *>(QStringLiteral("clear"))->click();
        QTRY_VERIFY(!dialog());
        QCOMPARE(additions->limits(), std::nullopt);
    }

    // --trend-range fixes the trend's range when it opens; its saves name the port and the board
    // as the log's "#" lines do.
    void trendRangeAndSource()
    {
        auto w = window();
        auto *additions = new panel::Additions(w.get(), tree.root());
        additions->setTrendRange(std::pair{-50, 500});
        const QString file = dir.filePath(QStringLiteral("source.csv"));
        QString error;
        QVERIFY2(additions->startLog(file, &error), qPrintable(error));
        w->OpenPort->click();
        QTRY_COMPARE(w->VALUE_Text->text(), QStringLiteral("100"));
        additions->showTrend();
        panel::TrendWindow *trend = additions->trendWindow();
        QCOMPARE(trend->chart()->range(), (panel::TrendRange{-50, 500}));
        // The chosen range is set as soon as the window opens, but the range actually shown may
        // follow later, so it is waited for.
        QTRY_COMPARE(trend->chart()->shownRange(), (panel::TrendRange{-50, 500}));
        QTRY_VERIFY(readLog(file).rows.size() >= 2);
        const QStringList comments = readLog(file).comments;
        const QImage picture = trend->picture();
        // The saved picture carries the port and the board as text entries. An empty one is ruled
        // out first, so the comparison below rests on a real name.
        QVERIFY(!picture.text(QStringLiteral("Port")).isEmpty());
        QVERIFY2(comments.contains(QStringLiteral("port: ") + picture.text(QStringLiteral("Port"))),
                 qPrintable(comments.join(u'|') + u'/' + picture.text(QStringLiteral("Port"))));
        QVERIFY(
            comments.contains(QStringLiteral("board: ") + picture.text(QStringLiteral("Board"))));
    }

    // Until a feature is asked for, the window is the plain one, pixel for pixel.
    void nothingChangesUntilAsked()
    {
        boards[1]->setValue(0, 100);
        auto plain = window(false); // neither is active: no blinking cursor in either
        plain->ComSel->setText(QStringLiteral("2"));
        auto w = window(false);
        new panel::Additions(w.get(), tree.root());
        QCOMPARE(w->observer(), nullptr);
        plain->ComSel->setText(QStringLiteral("1"));
        QCOMPARE(w->grab().toImage(), plain->grab().toImage());
        // Put back before OPEN, or the plain window would go for the same port as the other one.
        plain->ComSel->setText(QStringLiteral("2"));
        w->OpenPort->click();
        plain->OpenPort->click();
        QTRY_COMPARE(w->VALUE_Text->text(), QStringLiteral("100"));
        QTRY_COMPARE(plain->VALUE_Text->text(), QStringLiteral("100"));
        QCOMPARE(w->VALUE_Text->toolTip(), QString());
        // Both windows now poll and show 100, so with the port number made equal a single
        // differing pixel comes from the additions.
        plain->ComSel->setText(QStringLiteral("1"));
        QCOMPARE(w->grab().toImage(), plain->grab().toImage());
    }
};

// Supplies main() with a QApplication and runs the private slots as tests. The moc file has to be
// included after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestAdditions)
#include "test_additions.moc"
