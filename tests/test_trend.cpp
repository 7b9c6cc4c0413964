// The trend's figures and chart: the model from made-up ticks, then the bench's trend on the real
// window, against simulators on pseudo-terminals and under a short-reply box.
#include "bench.h"
#include "boardsim.h"
#include "serialcontrol.h"
#include "support.h"
#include "tarn_simple.h"
#include "trendwindow.h"

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>

using panel::TrendModel;

static constexpr qint64 kMs = 1000 * 1000;

// Rows of the chart's picture: the frame's top and bottom lines, and the highest and lowest
// pixels of the trace.
struct Drawn
{
    int frameTop = -1, frameBottom = -1, traceTop = -1, traceBottom = -1;
    int tallestRed = 0; // the longest run of red down one column
};
static Drawn drawn(QWidget *chart)
{
    const QImage image = chart->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRgb ink = chart->palette().color(QPalette::WindowText).rgb();
    Drawn d;
    for (int y = 0; y < image.height(); ++y) {
        int inked = 0;
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            inked += p == ink;
            if (p == QColor(0, 90, 200).rgb()) {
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
        for (int y = 0, run = 0; y < image.height(); ++y) {
            run = image.pixel(x, y) == QColor(200, 0, 0).rgb() ? run + 1 : 0;
            d.tallestRed = std::max(d.tallestRed, run);
        }
    }
    return d;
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
        auto *bench = new panel::Bench(w.get());
        bench->showTrend();
        const TrendModel *model = bench->trendModel();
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
        bench->trendWindow()->refresh();
        QVERIFY(drawn(bench->trendWindow()->chart()).tallestRed > 100); // across the plot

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
        auto *bench = new panel::Bench(w.get());
        w->OpenPort->click();
        QTRY_COMPARE(w->VALUE_Text->text(), QStringLiteral("100"));
        bench->showTrend();
        const QString figures = bench->trendModel()->figures();
        QVERIFY2(
            figures.contains(QRegularExpression(QStringLiteral("^Since \\d\\d:\\d\\d:\\d\\d: "))),
            qPrintable(figures));
    }

    // A board away and back again: the time it was away is no missed tick, and the figures
    // say no more that it is awaited.
    void awayIsNoMissedTick()
    {
        auto w = window();
        auto *bench = new panel::Bench(w.get());
        bench->setReopen(true);
        bench->showTrend();
        const TrendModel *model = bench->trendModel();
        w->OpenPort->click();
        QTRY_VERIFY(model->readings() >= 3);
        // Unplugged in a tick: a silent board holds each tick in its wait.
        sim->setMode(BoardSim::Mode::Silent);
        sim->hangUp(100);
        QTRY_VERIFY(bench->waitingForBoard());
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
        auto *bench = new panel::Bench(&w);
        bench->showTrend();
        const TrendModel *model = bench->trendModel();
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
};

QTEST_MAIN(TestTrend)
#include "test_trend.moc"
