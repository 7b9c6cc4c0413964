// The trend's figures and chart: the model from made-up ticks, then the bench's trend on the real
// window, against simulators on pseudo-terminals and under a short-reply box.
#include "additions.h"
#include "boardsim.h"
#include "serialcontrol.h"
#include "support.h"
#include "tarn_simple.h"
#include "trendwindow.h"

#include "readingslog.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using panel::TrendModel;
using panel::TrendRange;
using panel::TrendWindow;

static constexpr qint64 kMs = 1000 * 1000;

// Rows of the chart's picture: the frame's lines, and the highest and lowest pixels of the trace
// (the palette's highlight).
struct Drawn
{
    int frameTop = -1, frameBottom = -1, frameLeft = -1, frameRight = -1;
    int traceTop = -1, traceBottom = -1;
    int tallestRed = 0; // the longest run of the "X" marks' colour down one column

    // Where a reading at `fraction` of the axis is drawn, and the other way round.
    double fractionAt(int y) const
    {
        return double(frameBottom - 12 - y) / double(frameBottom - frameTop - 19);
    }
    // Where the pointer goes for `fraction` of the ten minutes.
    int xAt(double fraction) const
    {
        return frameLeft + int(fraction * (frameRight - frameLeft + 1));
    }
};
static Drawn drawn(QWidget *chart)
{
    const QImage image = chart->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRgb ink = chart->palette().color(QPalette::Text).rgb();
    const QRgb trace = chart->palette().color(QPalette::Highlight).rgb();
    const QRgb marks = chart->palette().color(QPalette::LinkVisited).rgb();
    Drawn d;
    for (int y = 0; y < image.height(); ++y) {
        int inked = 0;
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            inked += p == ink;
            if (p == trace) {
                d.traceTop = d.traceTop < 0 ? y : d.traceTop;
                d.traceBottom = y;
            }
        }
        if (inked > image.width() / 2) {
            d.frameTop = d.frameTop < 0 ? y : d.frameTop;
            d.frameBottom = y;
        }
    }
    for (int x = 0; x < image.width(); ++x) {
        int inked = 0;
        for (int y = 0, run = 0; y < image.height(); ++y) {
            run = image.pixel(x, y) == marks ? run + 1 : 0;
            d.tallestRed = std::max(d.tallestRed, run);
            inked += image.pixel(x, y) == ink;
        }
        if (inked > image.height() / 2) {
            d.frameLeft = d.frameLeft < 0 ? x : d.frameLeft;
            d.frameRight = x;
        }
    }
    return d;
}

// Readings of `value` (or "X" for none) every 50 ms from `fromMs` to before `toMs`.
static void fill(TrendModel &model, qint64 fromMs, qint64 toMs, std::optional<int> value)
{
    for (qint64 ms = fromMs; ms < toMs; ms += 50)
        model.add(ms, value ? std::optional<qint16>(qint16(*value)) : std::nullopt,
                  QStringLiteral("no reply from the board"), kMs);
}

// A trend window shown, on a model of readings of `value` for its first `ms`.
struct ShownTrend
{
    TrendModel model;
    TrendWindow w{model};
    ShownTrend(qint64 ms, int value)
    {
        fill(model, 0, ms, value);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
    }
};

// The trend window's context menu, as a right click opens it, and its entry `text` chosen.
static void chooseFromMenu(TrendWindow *w, const QString &text)
{
    const QPoint at = w->chart()->geometry().center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, w->mapToGlobal(at));
    QApplication::sendEvent(w, &event);
    QMenu *menu = w->findChild<QMenu *>();
    QVERIFY(menu);
    const QList<QAction *> actions = menu->actions();
    const auto it =
        std::find_if(actions.begin(), actions.end(), [&](QAction *a) { return a->text() == text; });
    QVERIFY2(it != actions.end(), qPrintable(text));
    (*it)->trigger();
    menu->close();
}

class TestTrend : public QObject
{
    Q_OBJECT

    PortTree tree;
    std::unique_ptr<BoardSim> sim;

    void plugIn(int value)
    {
        sim = std::make_unique<BoardSim>();
        sim->setValue(0, value);
        tree.link(QStringLiteral("ttyACM0"), sim->slavePath());
    }
    std::unique_ptr<TARN_Simple> window()
    {
        auto w = std::make_unique<TARN_Simple>(std::make_unique<board::SerialControl>(tree.root()));
        w->show();
        return w;
    }
    void unplug()
    {
        sim->hangUp();
        QFile::remove(tree.dev(QStringLiteral("ttyACM0")));
    }

private slots:
    void init() { plugIn(100); }

    // Missed ticks from the times ticks began: "lost" marks the port lost before the next.
    void missedTicks_data()
    {
        QTest::addColumn<QStringList>("steps"); // ms since the tick before, or "lost"
        QTest::addColumn<qint64>("missed");
        QTest::newRow("on time") << QStringList{"50", "50", "50", "50"} << qint64(0);
        QTest::newRow("each a little late") << QStringList{"51", "53", "52", "51"} << qint64(0);
        QTest::newRow("early after a late one") << QStringList{"49", "50", "49"} << qint64(0);
        QTest::newRow("late, then back on the grid") << QStringList{"74", "26"} << qint64(0);
        QTest::newRow("one skipped") << QStringList{"50", "100", "50"} << qint64(1);
        QTest::newRow("three skipped") << QStringList{"200"} << qint64(3);
        QTest::newRow("two skipped, the next late") << QStringList{"165"} << qint64(2);
        QTest::newRow("away 3 s") << QStringList{"50", "lost", "3000", "50"} << qint64(0);
        QTest::newRow("away, after a skip") << QStringList{"100", "lost", "13000"} << qint64(1);
    }
    void missedTicks()
    {
        QFETCH(QStringList, steps);
        QFETCH(qint64, missed);
        TrendModel model;
        qint64 ns = 1000 * kMs;
        model.tickStarted(ns);
        for (const QString &step : steps) {
            if (step == u"lost") {
                model.addLost(ns / kMs);
                continue;
            }
            ns += step.toLongLong() * kMs;
            model.tickStarted(ns);
        }
        QCOMPARE(model.missed(), missed);
    }

    void exchangeMedian_data()
    {
        QTest::addColumn<QList<double>>("ms");
        QTest::addColumn<double>("median");
        QTest::newRow("one slow among quick") << QList<double>{2, 2, 2, 2, 90} << 2.0;
        QTest::newRow("the middle of five") << QList<double>{1, 3, 5, 7, 90} << 5.0;
        QTest::newRow("most slow") << QList<double>{1, 90, 90} << 90.0;
        QTest::newRow("all alike") << QList<double>{1.2, 1.2, 1.2} << 1.2;
    }
    void exchangeMedian()
    {
        QFETCH(QList<double>, ms);
        QFETCH(double, median);
        TrendModel model;
        for (double t : ms)
            model.add(0, 1, QString(), qint64(t * kMs));
        QCOMPARE(model.exchanges(), ms.size());
        QVERIFY2(qAbs(model.exchangeMedianMs() - median) <= median * 0.02,
                 qPrintable(QString::number(model.exchangeMedianMs())));
        QCOMPARE(model.exchangeMaxMs(), *std::max_element(ms.begin(), ms.end()));
        QVERIFY(model.exchangeMedianMs() <= model.exchangeMaxMs()); // a bucket's middle is past it
    }

    void causesCountedOnce()
    {
        TrendModel model;
        const QString a = QStringLiteral("no reply from the board");
        const QString b = QStringLiteral("channel: 300 is out of range");
        for (const auto &[value, cause] : std::initializer_list<std::pair<int, QString>>{
                 {-1, a}, {7, {}}, {-1, a}, {-1, b}, {8, {}}, {-1, a}}) {
            model.add(0, value < 0 ? std::nullopt : std::optional<qint16>(qint16(value)), cause,
                      kMs);
        }
        QCOMPARE(model.readings(), 2);
        QCOMPARE(model.failures(), 4);
        using Causes = std::vector<std::pair<QString, qint64>>;
        QCOMPARE(model.causes(), Causes({{a, 3}, {b, 1}}));
        const QString figures = model.figures();
        QVERIFY2(figures.contains(QStringLiteral("\"X\": 4;")), qPrintable(figures));
        QVERIFY(figures.contains(QStringLiteral("3 x ") + a));
        QVERIFY(figures.contains(QStringLiteral("1 x ") + b));
        for (int i = 0; i < TrendModel::kMaxCauses + 3; ++i)
            model.add(0, std::nullopt, QStringLiteral("cause %1").arg(i), kMs);
        QCOMPARE(model.causes().size(), size_t(TrendModel::kMaxCauses + 1)); // and "other"
        QCOMPARE(model.causes().back(), std::pair(QStringLiteral("other causes"), qint64(5)));
        QCOMPARE(model.failures(), 4 + TrendModel::kMaxCauses + 3);
    }

    // Readings that sit at an end of the axis stay clear of the frame and of the "X" marks.
    void readingsClearOfTheFrame_data()
    {
        QTest::addColumn<int>("base");
        QTest::addColumn<int>("once");
        QTest::newRow("at the minimum, one higher") << 0 << 100;
        QTest::newRow("at the maximum, one lower") << 500 << 200;
    }
    void readingsClearOfTheFrame()
    {
        QFETCH(int, base);
        QFETCH(int, once);
        TrendModel model;
        for (qint64 ms = 0; ms < 60000; ms += 50)
            model.add(ms, qint16(ms == 30000 ? once : base), QString(), kMs);
        panel::TrendChart chart(model, nullptr);
        chart.resize(chart.sizeHint());
        const Drawn d = drawn(&chart);
        QVERIFY(d.frameTop >= 0 && d.frameBottom > d.frameTop + 100);
        QVERIFY2(d.traceBottom < d.frameBottom - 8 && d.traceTop > d.frameTop + 2,
                 qPrintable(QStringLiteral("frame %1..%2, trace %3..%4")
                                .arg(d.frameTop)
                                .arg(d.frameBottom)
                                .arg(d.traceTop)
                                .arg(d.traceBottom)));
    }

    // The figures count from the OPEN that opened the port; an OPEN while polling goes on with
    // them. A lost port is marked across the chart.
    void figuresStartAgainAtOpen()
    {
        auto w = window();
        auto *additions = new panel::Additions(w.get());
        additions->showTrend();
        const TrendModel *model = additions->trendModel();
        w->OpenPort->click();
        QTRY_VERIFY(model->readings() >= 3);
        w->InputID->setText(QStringLiteral("300"));
        QTRY_VERIFY(model->failures() >= 2);
        w->InputID->setText(QStringLiteral("0"));
        const qint64 before = model->readings();
        w->OpenPort->click(); // while polling: the same run
        QTRY_VERIFY(model->readings() > before + 2);
        QVERIFY(model->failures() >= 2);

        unplug();
        QTRY_VERIFY(!w->serial->portOpen());
        additions->trendWindow()->refresh();
        QVERIFY(drawn(additions->trendWindow()->chart()).tallestRed > 100); // across the plot

        plugIn(555);
        w->OpenPort->click();
        QTRY_VERIFY(model->readings() >= 3);
        QCOMPARE(model->minimum(), qint16(555));
        QCOMPARE(model->maximum(), qint16(555));
        QCOMPARE(model->failures(), 0);
        QVERIFY(model->causes().empty());
        QVERIFY(model->figures().startsWith(QStringLiteral("Since OPEN: ")));
    }

    // Asked for while polling, the trend says since when it counts.
    void trendAskedForMidRun()
    {
        auto w = window();
        auto *additions = new panel::Additions(w.get());
        w->OpenPort->click();
        QTRY_COMPARE(w->VALUE_Text->text(), QStringLiteral("100"));
        additions->showTrend();
        const QString figures = additions->trendModel()->figures();
        QVERIFY2(
            figures.contains(QRegularExpression(QStringLiteral("^Since \\d\\d:\\d\\d:\\d\\d: "))),
            qPrintable(figures));
    }

    // A board away and back again: the time it was away is no missed tick, and the figures
    // say no more that it is awaited.
    void awayIsNoMissedTick()
    {
        auto w = window();
        auto *additions = new panel::Additions(w.get());
        additions->setReopen(true);
        additions->showTrend();
        const TrendModel *model = additions->trendModel();
        w->OpenPort->click();
        QTRY_VERIFY(model->readings() >= 3);
        // Unplugged in a tick: a silent board holds each tick in its wait.
        sim->setMode(BoardSim::Mode::Silent);
        sim->hangUp(100);
        QTRY_VERIFY(additions->waitingForBoard());
        QFile::remove(tree.dev(QStringLiteral("ttyACM0")));
        const qint64 missed = model->missed();
        QElapsedTimer away;
        away.start();
        QTest::qWait(1000);
        plugIn(555);
        QTRY_COMPARE(w->VALUE_Text->text(), QStringLiteral("555"));
        const qint64 periods = away.elapsed() / 50;
        const qint64 readings = model->readings();
        QTRY_VERIFY(model->readings() >= readings + 3);
        // A slow machine may miss a few; the time away would be twenty.
        QVERIFY2(model->missed() - missed < periods / 2, qPrintable(model->figures()));
        QVERIFY2(!model->figures().contains(QStringLiteral("waiting")),
                 qPrintable(model->figures()));
        for (const auto &[cause, n] : model->causes())
            QVERIFY2(!cause.contains(u'\n'), qPrintable(cause));
    }

    // The operator's time at a short-reply box is neither missed ticks (ticks go on under it)
    // nor an exchange time.
    void boxTimeIsNoFigure()
    {
        auto fake = std::make_unique<ScriptedControl>();
        ScriptedControl *serial = fake.get();
        serial->open = true;
        serial->number = 1;
        serial->replies = {{"ADC0:5\r"}};
        serial->always = QByteArray("ADC0:9\r").leftJustified(14, '.');
        TARN_Simple w(std::move(fake));
        auto *additions = new panel::Additions(&w);
        additions->showTrend();
        const TrendModel *model = additions->trendModel();
        QElapsedTimer open;
        qint64 openMs = 0;
        auto *watch = new QTimer(&w);
        connect(watch, &QTimer::timeout, &w, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            watch->stop();
            const auto ok = qScopeGuard([box] { box->button(QMessageBox::Ok)->click(); });
            open.start();
            QTest::qWait(1000);
            openMs = open.elapsed();
        });
        watch->start(5);
        w.OpenPort->click();
        QTRY_VERIFY(openMs > 0);
        QTRY_VERIFY(model->exchanges() >= 2); // the box's tick and one after it
        QVERIFY2(model->exchangeMaxMs() < openMs / 2, qPrintable(model->figures()));
        QVERIFY2(model->missed() < openMs / 50 / 2, qPrintable(model->figures()));
        QVERIFY(model->readings() >= openMs / 50 / 2); // the ticks under the box
    }

    // Beside the panel, to its right, else its left, else below, else above; never over it
    // where the screen has room.
    void placement_data()
    {
        QTest::addColumn<QRect>("panel");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPoint>("at");
        const QSize trend(604, 474);
        QTest::newRow("at the start: to the right")
            << QRect(0, 0, 216, 214) << trend << QPoint(224, 0);
        QTest::newRow("near the right edge: to the left")
            << QRect(1040, 100, 216, 214) << trend << QPoint(428, 100);
        QTest::newRow("low on the screen: raised to fit")
            << QRect(100, 700, 216, 90) << trend << QPoint(324, 326);
        QTest::newRow("no room at the sides: below")
            << QRect(500, 40, 216, 214) << QSize(900, 474) << QPoint(380, 262);
        QTest::newRow("nor below: above")
            << QRect(500, 560, 216, 214) << QSize(900, 474) << QPoint(380, 78);
    }
    void placement()
    {
        QFETCH(QRect, panel);
        QFETCH(QSize, size);
        QFETCH(QPoint, at);
        const QRect screen(0, 0, 1280, 800);
        const QPoint placed = panel::placeBeside(panel, size, screen);
        QCOMPARE(placed, at);
        QVERIFY(!QRect(placed, size).intersects(panel));
        QVERIFY(screen.contains(QRect(placed, size)));
    }

    // The real windows, frames and all, on a 1280x800 screen: the trend opens clear of the
    // panel, from the bench's "Show the trend" as it is.
    void trendOpensBesideThePanel_data()
    {
        QTest::addColumn<int>(
            "fromRight"); // the panel's left from the screen's right; -1: as it starts
        QTest::newRow("the panel at its start") << -1;
        QTest::newRow("the panel near the right edge") << 240;
    }
    void trendOpensBesideThePanel()
    {
        QFETCH(int, fromRight);
        auto w = window();
        if (fromRight >= 0)
            w->move(w->screen()->availableGeometry().right() + 1 - fromRight, 120);
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        auto *additions = new panel::Additions(w.get());
        additions->showTrend();
        TrendWindow *trend = additions->trendWindow();
        QVERIFY(QTest::qWaitForWindowExposed(trend));
        const QRect screen = w->screen()->availableGeometry();
        QTRY_VERIFY(trend->frameGeometry() != trend->geometry()); // framed by now
        const QRect panelFrame = w->frameGeometry(), trendFrame = trend->frameGeometry();
        QVERIFY2(!trendFrame.intersects(panelFrame) && screen.contains(trendFrame),
                 qPrintable(QStringLiteral("panel %1,%2 %3x%4, trend %5,%6 %7x%8")
                                .arg(panelFrame.x())
                                .arg(panelFrame.y())
                                .arg(panelFrame.width())
                                .arg(panelFrame.height())
                                .arg(trendFrame.x())
                                .arg(trendFrame.y())
                                .arg(trendFrame.width())
                                .arg(trendFrame.height())));
    }

    // Paused, the chart stays as it was while the ring fills and the figures count on; run
    // shows the last ten minutes again. Space and the button both do it.
    void pauseHoldsTheView()
    {
        ShownTrend shown(300000, 100);
        TrendModel &model = shown.model;
        TrendWindow &w = shown.w;
        const QImage before = w.chart()->grab().toImage();
        QTest::keyClick(&w, Qt::Key_Space);
        QVERIFY(w.paused());
        QCOMPARE(w.windowTitle(), QStringLiteral("TARN USB-IO trend (paused)"));
        const size_t held = model.size();
        fill(model, 300000, 900000, 300); // the whole span, and then some, afresh
        fill(model, 900000, 910000, std::nullopt);
        w.refresh();
        QVERIFY(model.size() > held);
        QCOMPARE(w.chart()->grab().toImage(), before);
        QVERIFY2(w.figures()->text().contains(QStringLiteral("\"X\": 200;")),
                 qPrintable(w.figures()->text()));
        QCOMPARE(w.pauseButton()->text(), QStringLiteral("Run"));

        w.pauseButton()->click();
        QVERIFY(!w.paused());
        QCOMPARE(w.windowTitle(), QStringLiteral("TARN USB-IO trend"));
        const Drawn running = drawn(w.chart());
        QVERIFY(running.tallestRed > 0);                 // the newest "X"s
        QVERIFY(running.traceBottom > running.frameTop); // and 300 alone
        QCOMPARE(w.chart()->shownRange(), TrendRange(295, 305));
        QTest::keyClick(&w, Qt::Key_Space);
        QVERIFY(w.paused());
    }

    // The time and value under the pointer, from the chart as shown: held while paused.
    void cursorValue_data()
    {
        QTest::addColumn<double>("fraction"); // of the ten minutes, at the pointer
        QTest::addColumn<bool>("paused");
        QTest::addColumn<QString>("value"); // a number: the seconds, give or take 3
        QTest::newRow("early") << 0.25 << false << "150";
        QTest::newRow("late") << 0.9 << false << "540";
        QTest::newRow("an X") << 0.685 << false << "X";
        QTest::newRow("the port lost") << 0.75 << false << "the port was lost";
        QTest::newRow("before the first reading") << 0.05 << false << "no reading";
        QTest::newRow("paused, as it was") << 0.25 << true << "150";
        QTest::newRow("paused, an X as it was") << 0.685 << true << "X";
    }
    void cursorValue()
    {
        QFETCH(double, fraction);
        QFETCH(bool, paused);
        QFETCH(QString, value);
        // Each reading the seconds of its time; "X" from 400 s to 420 s, the port lost at 450 s
        // (after 4 s of nothing) and none until 455 s.
        TrendModel model;
        for (qint64 ms = 60000; ms <= 600000; ms += 50) {
            if (ms == 450000)
                model.addLost(ms);
            else if (ms >= 400000 && ms < 420000)
                model.add(ms, std::nullopt, QStringLiteral("no reply from the board"), kMs);
            else if (ms < 446000 || ms >= 455000)
                model.add(ms, qint16(ms / 1000), QString(), kMs);
        }
        TrendWindow w(model);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const Drawn d = drawn(w.chart());
        if (paused) {
            w.setPaused(true);
            fill(model, 600050, 720000, 7); // two minutes later, all 7
            w.refresh();
        }
        QTest::mouseMove(w.chart(), QPoint(d.xAt(fraction), (d.frameTop + d.frameBottom) / 2));
        QTRY_VERIFY(!w.chart()->cursorText().isEmpty());
        w.chart()->grab(); // drawn once more: as the next second's refresh would
        const QString text = w.chart()->cursorText();
        const QRegularExpression form(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3}  (.*)$"));
        const auto match = form.match(text);
        QVERIFY2(match.hasMatch(), qPrintable(text));
        bool number = false;
        const int seconds = match.captured(1).toInt(&number);
        if (number)
            QVERIFY2(std::abs(seconds - value.toInt()) <= 3, qPrintable(text));
        else
            QCOMPARE(match.captured(1), value);
        // The pointer gone, the label goes.
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(w.chart(), &leave);
        QVERIFY(w.chart()->cursorText().isEmpty());
    }

    // A fixed range puts the readings where it says, those beyond it on its edges; autoscale
    // fits the axis to the readings.
    void fixedRange_data()
    {
        QTest::addColumn<int>("lo"); // lo == hi: autoscale
        QTest::addColumn<int>("hi");
        QTest::addColumn<double>("bottom"); // the trace's, as a fraction of the axis
        QTest::addColumn<double>("top");
        QTest::newRow("autoscale") << 0 << 0 << 0.0 << 1.0;
        QTest::newRow("wider than the readings") << 0 << 1000 << 0.1 << 0.2;
        QTest::newRow("below the readings") << -500 << 0 << 1.0 << 1.0;
        QTest::newRow("narrower: held at its edges") << 140 << 160 << 0.0 << 1.0;
    }
    void fixedRange()
    {
        QFETCH(int, lo);
        QFETCH(int, hi);
        QFETCH(double, bottom);
        QFETCH(double, top);
        TrendModel model;
        fill(model, 0, 300000, 100);
        fill(model, 300000, 600000, 200);
        TrendWindow w(model);
        if (lo < hi)
            w.setRange(lo, hi);
        w.resize(600, 440);
        const Drawn d = drawn(w.chart());
        QCOMPARE(w.chart()->shownRange(), lo < hi ? TrendRange(lo, hi) : TrendRange(100, 200));
        const auto near = [](double a, double b) { return std::abs(a - b) < 0.02; };
        QVERIFY2(near(d.fractionAt(d.traceBottom), bottom) && near(d.fractionAt(d.traceTop), top),
                 qPrintable(QStringLiteral("trace from %1 to %2")
                                .arg(d.fractionAt(d.traceBottom))
                                .arg(d.fractionAt(d.traceTop))));
    }

    void rangeAsTyped_data()
    {
        QTest::addColumn<QString>("typed"); // LO:HI
        QTest::addColumn<bool>("taken");
        QTest::newRow("below zero to above") << "-10: 10 " << true;
        QTest::newRow("the readings' whole range") << "-32768:32767" << true;
        QTest::newRow("LO above HI") << "5:1" << false;
        QTest::newRow("LO at HI") << "3:3" << false;
        QTest::newRow("not numbers") << "a:b" << false;
        QTest::newRow("a half missing") << ":3" << false;
        QTest::newRow("a fraction") << "1.5:3" << false;
        QTest::newRow("beyond the readings") << "0:40000" << false;
    }
    void rangeAsTyped()
    {
        QFETCH(QString, typed);
        QFETCH(bool, taken);
        const QString lo = typed.section(u':', 0, 0), hi = typed.section(u':', 1);
        QString error;
        const auto range = panel::parseTrendRange(lo, hi, &error);
        QCOMPARE(range.has_value(), taken);
        QCOMPARE(error.isEmpty(), taken);
        if (taken)
            QCOMPARE(*range, TrendRange(lo.toInt(), hi.trimmed().toInt()));
    }

    // "Fixed range..." asks for LO and HI and keeps asking while they are refused; "Autoscale"
    // goes back.
    void fixedRangeFromTheMenu()
    {
        ShownTrend shown(60000, 100);
        TrendWindow &w = shown.w;
        chooseFromMenu(&w, QStringLiteral("Fixed range..."));
        QDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = w.findChild<QDialog *>()) && dialog->isVisible());
        auto *lo = dialog->findChild<QLineEdit *>(QStringLiteral("lo"));
        auto *hi = dialog->findChild<QLineEdit *>(QStringLiteral("hi"));
        QCOMPARE(lo->text(), QStringLiteral("95")); // as shown now
        auto *ok = dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok);
        lo->setText(QStringLiteral("5"));
        hi->setText(QStringLiteral("1"));
        ok->click();
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("why"))->text(),
                 QStringLiteral("LO must be below HI"));
        QVERIFY(!w.chart()->range());
        hi->setText(QStringLiteral("1000"));
        ok->click();
        QTRY_VERIFY(!w.findChild<QDialog *>());
        QCOMPARE(w.chart()->range(), TrendRange(5, 1000));
        chooseFromMenu(&w, QStringLiteral("Autoscale"));
        QVERIFY(!w.chart()->range());
    }

    // The picture: the chart and the figures, with the port, the board and the time in it,
    // and in the file's text for a program to read.
    void pictureSaved()
    {
        TrendModel model;
        fill(model, 0, 600000, 100);
        TrendWindow w(model);
        w.setSource([] {
            return TrendWindow::Source{QStringLiteral("/dev/ttyACM0"),
                                       QStringLiteral("0403:6001, serial A10K3X")};
        });
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("trend.png"));
        QString error;
        QVERIFY2(w.writePicture(path, &error), qPrintable(error));
        QImage saved;
        QVERIFY(saved.load(path, "PNG"));
        const int line = w.fontMetrics().lineSpacing();
        QCOMPARE(saved.width(), w.chart()->width());
        // four lines above the chart, the figures' three below
        QVERIFY2(saved.height() >= w.chart()->height() + 7 * line,
                 qPrintable(QString::number(saved.height())));
        QCOMPARE(saved.text(QStringLiteral("Port")), QStringLiteral("/dev/ttyACM0"));
        QCOMPARE(saved.text(QStringLiteral("Board")), QStringLiteral("0403:6001, serial A10K3X"));
        QVERIFY(QDateTime::fromString(saved.text(QStringLiteral("Taken")), Qt::ISODateWithMs)
                    .isValid());
        // Written in it: ink on each of the four lines above the chart, and the chart below.
        const QImage picture = saved.convertToFormat(QImage::Format_RGB32);
        const QRgb ink = w.palette().color(QPalette::WindowText).rgb();
        for (int row = 0; row < 4; ++row) {
            int inked = 0;
            for (int y = 4 + row * line; y < 4 + (row + 1) * line; ++y)
                for (int x = 0; x < picture.width() / 2; ++x)
                    inked += qAbs(qGray(picture.pixel(x, y)) - qGray(ink)) < 64; // smoothed
            QVERIFY2(inked > 10, qPrintable(QString::number(row)));
        }
        const QImage chart = w.chart()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const int chartTop = 4 * line + 8;
        QCOMPARE(picture.copy(0, chartTop, chart.width(), chart.height()), chart);
    }

    // The data: the points the chart shows, in the readings log's columns; with limits, the
    // log's last column too: an "X" fails, a lost port neither passes nor fails.
    void dataSaved_data()
    {
        QTest::addColumn<bool>("limits");
        QTest::addColumn<QList<QByteArray>>("expected");
        QTest::newRow("no limits")
            << false
            << QList<QByteArray>{"0,read,/dev/ttyACM0,,100,,,",   "50,read,/dev/ttyACM0,,100,,,",
                                 "100,read,/dev/ttyACM0,,100,,,", "150,read,/dev/ttyACM0,,100,,,",
                                 "200,read,/dev/ttyACM0,,X,,,",   "250,read,/dev/ttyACM0,,X,,,",
                                 "300,close,/dev/ttyACM0,,,,,",   "4000,read,/dev/ttyACM0,,-7,,,",
                                 "4050,read,/dev/ttyACM0,,-7,,,"};
        QTest::newRow("limits 0:150")
            << true
            << QList<QByteArray>{
                   "0,read,/dev/ttyACM0,,100,,,,pass",   "50,read,/dev/ttyACM0,,100,,,,pass",
                   "100,read,/dev/ttyACM0,,100,,,,pass", "150,read,/dev/ttyACM0,,100,,,,pass",
                   "200,read,/dev/ttyACM0,,X,,,,fail",   "250,read,/dev/ttyACM0,,X,,,,fail",
                   "300,close,/dev/ttyACM0,,,,,,",       "4000,read,/dev/ttyACM0,,-7,,,,fail",
                   "4050,read,/dev/ttyACM0,,-7,,,,fail"};
    }
    void dataSaved()
    {
        QFETCH(bool, limits);
        QFETCH(QList<QByteArray>, expected);
        TrendModel model;
        fill(model, 1000, 1200, 100);
        fill(model, 1200, 1300, std::nullopt);
        model.addLost(1300);
        fill(model, 5000, 5100, -7);
        TrendWindow w(model);
        w.setSource([] { return TrendWindow::Source{QStringLiteral("/dev/ttyACM0"), {}}; });
        if (limits)
            w.setLimits(0, 150);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("trend.csv"));
        QString error;
        QVERIFY2(w.writeData(path, &error), qPrintable(error));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QList<QByteArray> lines = file.readAll().split('\n');
        QCOMPARE(lines.takeLast(), QByteArray()); // each line ended
        QList<QByteArray> about;
        while (!lines.isEmpty() && lines.first().startsWith('#'))
            about << lines.takeFirst();
        QVERIFY(about.contains("# port: /dev/ttyACM0"));
        QCOMPARE(lines.takeFirst(), QByteArray(limits ? panel::ReadingsLog::kLimitHeader
                                                      : panel::ReadingsLog::kHeader));
        QCOMPARE(size_t(lines.size()), model.size());
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const qsizetype comma = lines[i].indexOf(',');
            QVERIFY(
                QDateTime::fromString(QString::fromLatin1(lines[i].left(comma)), Qt::ISODateWithMs)
                    .isValid());
            QCOMPARE(lines[i].mid(comma + 1), expected[i]);
        }
    }

    // Each save's dialog offers its own kind of file first and suggests a name of that kind;
    // the file written is of that kind.
    void savesOfferTheirKind_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("suggested");
        QTest::addColumn<QByteArray>("start"); // the file's first bytes
        QTest::newRow("picture") << "Save picture..."
                                 << "PNG pictures (*.png)"
                                 << "trend.png" << QByteArray("\x89PNG");
        QTest::newRow("data") << "Save data..."
                              << "CSV files (*.csv)"
                              << "trend.csv" << QByteArray("# tarn-usbio");
    }
    void savesOfferTheirKind()
    {
        QFETCH(QString, entry);
        QFETCH(QString, filter);
        QFETCH(QString, suggested);
        QFETCH(QByteArray, start);
        ShownTrend shown(60000, 100);
        TrendWindow &w = shown.w;
        QTemporaryDir dir;
        const QString path = dir.filePath(suggested);
        QStringList filters;
        QString offered;
        auto *watch = new QTimer(&w);
        connect(watch, &QTimer::timeout, &w, [&] {
            if (auto *files = qobject_cast<QFileDialog *>(QApplication::activeModalWidget())) {
                filters = files->nameFilters();
                offered = QFileInfo(files->selectedFiles().value(0)).fileName();
                files->selectFile(path);
                static_cast<QDialog *>(files)->accept();
                watch->stop();
            }
        });
        watch->start(5);
        chooseFromMenu(&w, entry);
        QTRY_VERIFY(QFile::exists(path));
        QCOMPARE(filters.value(0), filter);
        QCOMPARE(offered, suggested);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.read(start.size()), start);
    }

    // The saves run their dialog after the menu has gone; a file that cannot be written says
    // so, with its path as the system writes paths.
    void saveThatFailsSaysWhere()
    {
        ShownTrend shown(60000, 100);
        TrendWindow &w = shown.w;
        QTemporaryDir dir;
        // The folder is there while the dialog takes the name and gone when the data is
        // written: the dialog never sees a name it cannot take.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("gone")));
        const QString path = dir.filePath(QStringLiteral("gone/trend.csv"));
        QString said;
        bool menuReturned = false, afterMenu = false;
        auto *watch = new QTimer(&w);
        connect(watch, &QTimer::timeout, &w, [&] {
            QWidget *modal = QApplication::activeModalWidget();
            if (auto *files = qobject_cast<QFileDialog *>(modal)) {
                afterMenu = menuReturned;
                files->selectFile(path);
                QDir(dir.path()).rmdir(QStringLiteral("gone"));
                static_cast<QDialog *>(files)->accept(); // as its Save button does
            } else if (auto *box = qobject_cast<QMessageBox *>(modal)) {
                said = box->text();
                box->button(QMessageBox::Ok)->click();
                watch->stop();
            }
        });
        watch->start(5);
        chooseFromMenu(&w, QStringLiteral("Save data..."));
        menuReturned = true;
        QTRY_VERIFY(!said.isEmpty());
        QVERIFY(afterMenu);
        QVERIFY2(said.contains(QDir::toNativeSeparators(path)), qPrintable(said));
        QVERIFY(!QFile::exists(path));
    }
};

QTEST_MAIN(TestTrend)
#include "test_trend.moc"
