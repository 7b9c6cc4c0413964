// The window read back from the real widgets.
#include "support.h"
#include "tarn_simple.h"

#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

// Builds the window over a scripted control and reads back what its real widgets report: geometry,
// fonts, texts, painted pixels, focus, and the commands sent when keys are pressed. Each test gets
// a fresh window of its own, so nothing carries over from one test to the next. The expected pixel
// sizes hold only at 96 dpi, which is why initTestCase checks the resolution before the rest run.
// Tests that depend on keyboard focus show the window and wait until it is active, since Qt
// reports a focus widget only for an active window.
class TestWindow : public QObject
{
    Q_OBJECT

    static std::unique_ptr<TARN_Simple> makeWindow(ScriptedControl **control = nullptr)
    {
        // The raw pointer is taken before the move, which leaves `fake` null. The caller's pointer
        // owns nothing and must not be used once the window is gone.
        auto fake = std::make_unique<ScriptedControl>();
        if (control)
            *control = fake.get();
        return std::make_unique<TARN_Simple>(std::move(fake));
    }

private slots:
    // A failure here stops the whole run. Font sizes are set in points, and 9.75 pt is 13 pixels
    // only at 96 dpi: 9.75 * 96 / 72 = 13.
    void initTestCase() { QCOMPARE(TARN_Simple().logicalDpiX(), 96); }

    void window()
    {
        auto w = makeWindow();
        QCOMPARE(w->objectName(), QStringLiteral("TARN_Simple"));
        QCOMPARE(w->windowTitle(), QStringLiteral("TARN USB-IO"));
        QCOMPARE(w->size(), QSize(212, 190));
        // Equal limits mean the window cannot be resized.
        QCOMPARE(w->minimumSize(), w->maximumSize());
        QVERIFY(!w->refresh_inputs->isActive());
        QCOMPARE(w->refresh_inputs->interval(), 50);
        QVERIFY(!w->serial->portOpen());
        QCOMPARE(w->Occupato, qint16(0));
    }

    void controls_data()
    {
        // Rows must stream their values in this column order and with these exact types, because
        // QFETCH reads them back by name and type.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("pixels");
        QTest::addColumn<int>("weight");
        QTest::addColumn<int>("alignment");
        const int top = Qt::AlignTop;
        // A push button has no alignment to read; the 0 fills the column and is not compared.
        QTest::newRow("OpenPort") << "OpenPort" << QRect(144, 8, 57, 23) << "OPEN" << 13 << 700
                                  << 0;
        QTest::newRow("ComSel") << "ComSel" << QRect(104, 0, 27, 32) << "1" << 21 << 700
                                << int(Qt::AlignCenter);
        QTest::newRow("InputID") << "InputID" << QRect(168, 48, 27, 32) << "0" << 21 << 700
                                 << int(Qt::AlignCenter);
        QTest::newRow("Label2") << "Label2" << QRect(8, 8, 89, 25) << "COM PORT" << 15 << 700
                                << int(Qt::AlignLeft | top);
        QTest::newRow("Label1") << "Label1" << QRect(16, 56, 145, 25)
                                << "Lettura canale (0-7):" << 15 << 700 << int(Qt::AlignLeft | top);
        QTest::newRow("VALUE_Text") << "VALUE_Text" << QRect(16, 88, 177, 81) << "" << 64 << 400
                                    << int(Qt::AlignHCenter | top);
    }
    void controls()
    {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        QFETCH(QString, text);
        QFETCH(int, pixels);
        QFETCH(int, weight);
        QFETCH(int, alignment);
        auto w = makeWindow();
        // The lookup goes by object name and gives null when no child has it, so the check must
        // come before the first dereference.
        auto *control = w->findChild<QWidget *>(name);
        QVERIFY(control);
        QCOMPARE(control->geometry(), geometry);
        const QFont font = control->font();
        // This is the family asked for; QFontInfo below tells which font the system really picked.
        QCOMPARE(font.family(), QStringLiteral("Arial"));
        QVERIFY(!font.italic() && !font.underline() && !font.strikeOut());
        QCOMPARE(font.weight(), weight);
        QCOMPARE(QFontInfo(font).pixelSize(), pixels);
        // Arial itself or its metric twin: the layout was drawn for Arial's widths.
        QVERIFY2(QStringList({"Arial", "Liberation Sans"}).contains(QFontInfo(font).family()),
                 qPrintable(QFontInfo(font).family()));
        // The widget's own class chooses the checks. Whatever is neither a label nor a line edit
        // must be a push button, or the last branch fails.
        if (auto *label = qobject_cast<QLabel *>(control)) {
            QCOMPARE(label->text(), text);
            QCOMPARE(int(label->alignment()), alignment);
            QCOMPARE(label->focusPolicy(), Qt::NoFocus);
        } else if (auto *box = qobject_cast<QLineEdit *>(control)) {
            QCOMPARE(box->text(), text);
            QCOMPARE(int(box->alignment()), alignment);
            QCOMPARE(box->maxLength(), 32767); // no limit of its own
            QVERIFY(!box->validator());
        } else {
            auto *button = qobject_cast<QPushButton *>(control);
            QVERIFY(button);
            QCOMPARE(button->text(), text);
            QVERIFY(!button->isDefault() && !button->autoDefault());
        }
    }

    void exactPointSizes()
    {
        // The fractions behind the whole pixels in controls(): 11.25 pt gives 15 pixels, 15.75
        // gives 21 and 48 gives 64. A size cut to 11 pt would be 14.67 pixels, which can round to
        // the same 15, so the points are compared too.
        auto w = makeWindow();
        QCOMPARE(w->OpenPort->font().pointSizeF(), 9.75);
        QCOMPARE(w->Label2->font().pointSizeF(), 11.25);
        QCOMPARE(w->ComSel->font().pointSizeF(), 15.75);
        QCOMPARE(w->VALUE_Text->font().pointSizeF(), 48.0);
    }

    void shapeFramesWithoutHiding()
    {
        auto w = makeWindow();
        QCOMPARE(w->Shape1->geometry(), QRect(8, 40, 201, 145));
        QVERIFY(w->Shape1->testAttribute(Qt::WA_TransparentForMouseEvents));
        QList<QWidget *> widgets = w->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
        QCOMPARE(widgets.first(), w->Shape1); // stacked beneath every control

        // The reading starts empty; without digits the scan below would have nothing to find.
        w->VALUE_Text->setText(QStringLiteral("888"));
        // grab() renders the window without showing it.
        const QImage image = w->grab().toImage();
        const QColor background = w->palette().color(QPalette::Window);
        const QColor line = w->palette().color(QPalette::WindowText);
        // The frame's four corners and a point on its top and left edges. QRect(8, 40, 201, 145)
        // ends at x = 8 + 201 - 1 = 208 and y = 40 + 145 - 1 = 184.
        for (const QPoint p : {QPoint(8, 40), QPoint(208, 40), QPoint(8, 184), QPoint(208, 184),
                               QPoint(100, 40), QPoint(8, 120)})
            QCOMPARE(image.pixelColor(p), line);
        QCOMPARE(image.pixelColor(9, 41), background);   // a thin line
        QCOMPARE(image.pixelColor(12, 170), background); // a transparent inside
        bool digitsShown = false; // the reading inside the frame is drawn over it
        // The bounds are VALUE_Text's own rectangle, x 16 to 192 and y 88 to 168. The frame's line
        // lies outside it, so a pixel of the line's colour there comes from the digits.
        for (int y = 88; y < 169 && !digitsShown; ++y)
            for (int x = 16; x < 193 && !digitsShown; ++x)
                digitsShown = image.pixelColor(x, y) == line;
        QVERIFY(digitsShown);
    }

    void focusAndTabOrder()
    {
        auto w = makeWindow();
        w->show();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        QCOMPARE(QApplication::focusWidget(), w->InputID);
        // The third Tab must wrap round to the channel box, where the focus began.
        for (QWidget *next :
             {(QWidget *)w->ComSel, (QWidget *)w->OpenPort, (QWidget *)w->InputID}) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), next);
        }
    }

    // Keys as the window system delivers them: the number pad's keys carry KeypadModifier, and
    // a held key auto-repeats as X11 and Wayland repeat it, a release and a press per repeat.
    void keysOnOpenAndInTheBoxes_data()
    {
        QTest::addColumn<QString>("focus");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        // `repeats` counts the auto-repeat pairs sent while the key is held, `presses` the times
        // OPEN must act: 30 repeats still make one press.
        QTest::addColumn<int>("repeats");
        QTest::addColumn<int>("presses");
        const int none = Qt::NoModifier;
        const int keypad = Qt::KeypadModifier;
        const int return_ = Qt::Key_Return;
        const int enter = Qt::Key_Enter;
        const int space = Qt::Key_Space;
        QTest::newRow("Return on OPEN") << "OpenPort" << return_ << none << 0 << 1;
        QTest::newRow("keypad Enter on OPEN") << "OpenPort" << enter << keypad << 0 << 1;
        QTest::newRow("keypad Return on OPEN") << "OpenPort" << return_ << keypad << 0 << 1;
        QTest::newRow("Space on OPEN") << "OpenPort" << space << none << 0 << 1;
        QTest::newRow("Return held on OPEN") << "OpenPort" << return_ << none << 30 << 1;
        QTest::newRow("keypad Enter held on OPEN") << "OpenPort" << enter << keypad << 30 << 1;
        QTest::newRow("Space held on OPEN") << "OpenPort" << space << none << 30 << 1;
        // The keypad flag alone leaves Enter a press; Ctrl or Shift with it must not open the
        // port.
        QTest::newRow("Ctrl+Return on OPEN")
            << "OpenPort" << return_ << int(Qt::ControlModifier) << 0 << 0;
        QTest::newRow("Shift+keypad Enter on OPEN")
            << "OpenPort" << enter << int(Qt::ShiftModifier | Qt::KeypadModifier) << 0 << 0;
        for (const char *box : {"InputID", "ComSel"}) {
            QTest::addRow("Return in %s", box) << box << return_ << none << 0 << 0;
            QTest::addRow("keypad Enter in %s", box) << box << enter << keypad << 0 << 0;
            QTest::addRow("keypad Enter held in %s", box) << box << enter << keypad << 30 << 0;
        }
    }
    void keysOnOpenAndInTheBoxes()
    {
        QFETCH(QString, focus);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, repeats);
        QFETCH(int, presses);
        ScriptedControl *control;
        auto w = makeWindow(&control);
        w->show();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        // OPEN is reached as a user reaches it: Tab twice from the channel box.
        if (focus != QLatin1String("InputID"))
            QTest::keyClick(w->InputID, Qt::Key_Tab);
        // OpenPort meets both conditions and gets two Tabs, ComSel one, InputID none.
        if (focus == QLatin1String("OpenPort"))
            QTest::keyClick(w->ComSel, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(), focus);
        // The key events pass through the event loop: on a slow or loaded machine the timer's
        // ticks would come among them and add their commands. This is about the keys alone.
        w->refresh_inputs->setInterval(3600 * 1000);

        // The native window exists only once the widget is shown. Events sent to it take Qt's own
        // route to the focused widget.
        QWindow *window = w->windowHandle();
        const auto mods = Qt::KeyboardModifiers(modifiers);
        const QString text = key == Qt::Key_Space ? QStringLiteral(" ") : QStringLiteral("\r");
        // One real press, then a release and a press marked as auto-repeat for each repeat, then
        // the one real release.
        QTest::simulateEvent(window, true, key, mods, text, false);
        for (int i = 0; i < repeats; ++i) {
            QTest::simulateEvent(window, false, key, mods, text, true);
            QTest::simulateEvent(window, true, key, mods, text, true);
        }
        QTest::simulateEvent(window, false, key, mods, text, false);

        QCOMPARE(control->writes.count(QByteArray("bit_set 9 1\r")), presses);
        // With no presses expected, this also proves that nothing at all was sent.
        QCOMPARE(control->writes.size(), presses); // OPEN's command alone
        QCOMPARE(control->open, presses > 0);
        QCOMPARE(w->refresh_inputs->isActive(), presses > 0);
    }

    void boxesTakeAnyText()
    {
        auto w = makeWindow();
        w->show();
        QTest::keyClicks(w->InputID, QStringLiteral("abc"));
        // The box starts with "0" and the letters land after it, so they are neither filtered nor
        // typed over a selection.
        QCOMPARE(w->InputID->text(), QStringLiteral("0abc"));
    }
};

QTEST_MAIN(TestWindow)
#include "test_window.moc"
