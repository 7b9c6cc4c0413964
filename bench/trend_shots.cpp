// The README's pictures of the trend's additions, from ten made-up minutes (a wave, "X" ticks for
// 4 s each 100 s, the port lost once), on the offscreen platform, into DIR:
//   trend-palettes.png  the default palette beside Fusion with a dark one
//   trend-paused.png    paused, the pointer over the chart
//   trend-range.png     a fixed range
//   trend-limits.png    a fixed range and limits: the band, and the passes and fails counted
//
//   trend_shots DIR
#include "trendwindow.h"

#include <QApplication>
#include <QDir>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleFactory>
#include <cmath>
#include <cstdio>

// Draws synthetic readings in trend windows and saves each staged state as a PNG. One fill routine
// feeds two models: the first is shared by a light and a dark window, the second carries limits.
// The light window is then reused, so its pause and hover are undone before the next picture. No
// event loop is started: events are sent directly and widgets are rendered on demand. The exit
// code is 0 only if all four saves succeed.
static QPalette darkPalette()
{
    QPalette p;
    const QColor window(45, 45, 48), base(30, 30, 32), text(230, 230, 230);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, window);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::ToolTipBase, QColor(60, 60, 64));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Highlight, QColor(80, 160, 240));
    p.setColor(QPalette::HighlightedText, Qt::black);
    p.setColor(QPalette::Link, QColor(110, 180, 255));
    p.setColor(QPalette::LinkVisited, QColor(255, 110, 200));
    p.setColor(QPalette::Mid, QColor(70, 70, 74));
    return p;
}

static QImage shot(QWidget *w)
{
    return w->grab().toImage();
}

int main(int argc, char *argv[])
{
    // Qt picks its platform plugin while QApplication is constructed, so the variable has to be
    // set before that.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: trend_shots DIR\n");
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    const auto fill = [](panel::TrendModel &model) {
        for (qint64 ms = 0; ms <= panel::TrendModel::kSpanMs; ms += 50) {
            const qint64 s = ms / 1000;
            // The modulo lets just one tick, ms 470000, record the loss; the ticks from 470050 to
            // 477950 add nothing, which leaves the gap.
            if (s == 470 && ms % 1000 == 0) {
                model.addLost(ms);
                continue;
            }
            if (s >= 470 && s < 478)
                continue; // away
            // One swing takes 180 s. The amplitudes sum to 1565, so values stay within 435 to
            // 3565: inside qint16 and the 0 to 5000 range, yet crossing both limits, 1000 and
            // 3000.
            const double wave = 2000 + 1500 * std::sin(ms * 2 * M_PI / 180000.0) +
                                40 * std::sin(ms * 0.0137) + 25 * std::sin(ms * 0.031);
            if (s % 100 >= 50 && s % 100 < 54)
                model.add(ms, std::nullopt, QStringLiteral("no reply from the board"), 1200000);
            else
                model.add(ms, qint16(wave), QString(), 1200000);
        }
    };
    panel::TrendModel model;
    fill(model);

    panel::TrendWindow light(model), dark(model);
    dark.setPalette(darkPalette());
    for (panel::TrendWindow *w : {&light, &dark}) {
        w->resize(600, 420);
        w->show();
    }
    const QImage a = shot(&light), b = shot(&dark);
    // A new QImage is uninitialised, so the white fill supplies the 12-pixel gap and any height
    // difference.
    QImage both(a.width() + 12 + b.width(), std::max(a.height(), b.height()), QImage::Format_RGB32);
    both.fill(Qt::white);
    QPainter painter(&both);
    painter.drawImage(0, 0, a);
    painter.drawImage(a.width() + 12, 0, b);
    // Painting must end before the image is saved.
    painter.end();
    bool ok = both.save(dir.filePath(QStringLiteral("trend-palettes.png")));

    light.setPaused(true);
    // Multiplying first matters in integer arithmetic: a width of 500 gives 310, whereas 62 / 100
    // alone would be 0.
    const QPoint at(light.chart()->width() * 62 / 100, light.chart()->height() / 2);
    QMouseEvent move(QEvent::MouseMove, at, light.chart()->mapToGlobal(at), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(light.chart(), &move);
    // The save stands left of && so that it still runs after an earlier failure.
    ok = shot(&light).save(dir.filePath(QStringLiteral("trend-paused.png"))) && ok;

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(light.chart(), &leave);
    light.setPaused(false);
    light.setRange(0, 5000);
    ok = shot(&light).save(dir.filePath(QStringLiteral("trend-range.png"))) && ok;

    panel::TrendModel limited;
    // Set before the fill, so the limits are in place when the first reading is added.
    limited.setLimits(panel::Limits{1000, 3000});
    fill(limited);
    panel::TrendWindow withLimits(limited);
    withLimits.resize(600, 440);
    withLimits.show();
    withLimits.setRange(0, 5000);
    withLimits.setLimits(1000, 3000);
    withLimits.refresh();
    ok = shot(&withLimits).save(dir.filePath(QStringLiteral("trend-limits.png"))) && ok;
    return ok ? 0 : 1;
}
