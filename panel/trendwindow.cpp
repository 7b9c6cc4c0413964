#include "trendwindow.h"

#include <QLabel>
#include <QPainter>
#include <QStaticText>
#include <QVBoxLayout>
#include <cmath>

namespace panel {

// A bucket is 2 % wider than the one before, from 1 us.
static constexpr double kBucketGrowth = 1.02;
// The chart and the figures are drawn afresh this often while the window is shown: one pixel
// of a 600-pixel chart is a second of the span.
static constexpr int kRefreshMs = 1000;
// Room between the frame and the readings at the axis' ends, in pixels; at the bottom, above
// the marks of the "X" ticks (8 pixels tall), so that neither hides a reading at the minimum.
static constexpr int kTopMargin = 6;
static constexpr int kBottomMargin = 12;

TrendModel::TrendModel() : m_ring(kCapacity) {}

void TrendModel::reset(const QString &since)
{
    m_since = since;
    m_lastTickNs = -1;
    m_first = m_size = 0;
    m_count = m_sum = m_failures = m_missed = m_exchanges = 0;
    m_min = m_max = 0;
    m_latest.reset();
    m_causes.clear();
    m_histogram.fill(0);
    m_exchangeMaxNs = 0;
}

const TrendModel::Point &TrendModel::at(size_t i) const
{
    return m_ring[(m_first + i) % kCapacity];
}

void TrendModel::push(const Point &point)
{
    // The ring: drop what has left the span, and the oldest when full.
    while (m_size > 0 && at(0).ms < point.ms - kSpanMs) {
        m_first = (m_first + 1) % kCapacity;
        --m_size;
    }
    if (m_size == kCapacity) {
        m_first = (m_first + 1) % kCapacity;
        --m_size;
    }
    m_ring[(m_first + m_size) % kCapacity] = point;
    ++m_size;
}

void TrendModel::tickStarted(qint64 ns)
{
    // To the nearest period: a tick a little late is no missed one, and the timer's next
    // comes back on its grid.
    if (m_lastTickNs >= 0) {
        const qint64 periods = (ns - m_lastTickNs + kTickNs / 2) / kTickNs;
        if (periods > 1)
            addMissed(periods - 1);
    }
    m_lastTickNs = ns;
}

void TrendModel::addLost(qint64 ms)
{
    push(Point{ms, 0, false, true});
    m_lastTickNs = -1;
}

void TrendModel::add(qint64 ms, std::optional<qint16> value, const QString &cause,
                     qint64 exchangeNs)
{
    push(Point{ms, value.value_or(0), !value, false});

    if (value) {
        m_min = m_count ? std::min(m_min, *value) : *value;
        m_max = m_count ? std::max(m_max, *value) : *value;
        m_sum += *value;
        ++m_count;
        m_latest = value;
    } else {
        ++m_failures;
        auto it = std::find_if(m_causes.begin(), m_causes.end(),
                               [&](const auto &c) { return c.first == cause; });
        if (it == m_causes.end() && m_causes.size() >= size_t(kMaxCauses)) {
            const QString other = QStringLiteral("other causes");
            it = std::find_if(m_causes.begin(), m_causes.end(),
                              [&](const auto &c) { return c.first == other; });
            if (it == m_causes.end())
                it = m_causes.insert(m_causes.end(), {other, 0});
        } else if (it == m_causes.end()) {
            it = m_causes.insert(m_causes.end(), {cause, 0});
        }
        ++it->second;
    }
    if (exchangeNs >= 0) {
        const double us = std::max(1.0, double(exchangeNs) / 1000.0);
        static const double perBucket = 1.0 / std::log(kBucketGrowth);
        const int bucket = std::min(kBuckets - 1, int(std::log(us) * perBucket));
        ++m_histogram[size_t(bucket)];
        ++m_exchanges;
        m_exchangeMaxNs = std::max(m_exchangeMaxNs, exchangeNs);
    }
}

void TrendModel::addMissed(qint64 periods)
{
    m_missed += periods;
}

double TrendModel::exchangeMedianMs() const
{
    qint64 seen = 0;
    for (int i = 0; i < kBuckets; ++i) {
        seen += m_histogram[size_t(i)];
        if (2 * seen >= m_exchanges && m_exchanges > 0)
            return std::pow(kBucketGrowth, i + 0.5) / 1000.0; // the bucket's middle
    }
    return 0.0;
}

QString TrendModel::figures() const
{
    QStringList lines;
    lines << QStringLiteral("Since %1: %2 readings")
                 .arg(m_since.isEmpty() ? QStringLiteral("OPEN") : m_since)
                 .arg(m_count);
    if (m_count) {
        lines << QStringLiteral("minimum %1, maximum %2, mean %3, latest %4")
                     .arg(m_min)
                     .arg(m_max)
                     .arg(mean(), 0, 'f', 1)
                     .arg(m_latest ? QString::number(*m_latest) : QStringLiteral("X"));
    }
    lines << QStringLiteral("\"X\": %1; missed ticks: %2").arg(m_failures).arg(m_missed);
    for (const auto &[cause, n] : m_causes)
        lines << QStringLiteral("  %1 x %2").arg(n).arg(cause);
    if (m_exchanges) {
        lines << QStringLiteral("exchange time: median %1 ms, maximum %2 ms")
                     .arg(exchangeMedianMs(), 0, 'f', 2)
                     .arg(exchangeMaxMs(), 0, 'f', 2);
    }
    return lines.join(u'\n');
}

TrendChart::TrendChart(const TrendModel &model, QWidget *parent) : QWidget(parent), m_model(model)
{
    setMinimumSize(300, 160);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TrendChart::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QColor ink = palette().color(QPalette::WindowText);
    painter.fillRect(rect(), palette().color(QPalette::Base));
    const QFontMetrics metrics = fontMetrics();
    const int left = metrics.horizontalAdvance(QStringLiteral("-00000")) + 8;
    const QRect plot = rect().adjusted(left, metrics.height() / 2 + 2, -8,
                                       -metrics.height() - 10); // the time axis below
    painter.setPen(QPen(ink, 0));
    painter.drawRect(plot.adjusted(0, 0, -1, -1));
    const size_t n = m_model.size();
    if (n == 0 || plot.width() < 2) {
        painter.drawText(plot, Qt::AlignCenter, QStringLiteral("no readings yet"));
        return;
    }
    const qint64 end = m_model.at(n - 1).ms;
    const qint64 begin = end - TrendModel::kSpanMs;
    const int columns = plot.width();

    // Each column of pixels: the lowest and highest reading in it, and whether it holds an "X".
    std::vector<int> low(size_t(columns), INT_MAX), high(size_t(columns), INT_MIN);
    std::vector<char> failed(size_t(columns), 0), lost(size_t(columns), 0);
    int lo = INT_MAX, hi = INT_MIN;
    for (size_t i = 0; i < n; ++i) {
        const TrendModel::Point &p = m_model.at(i); // a modulo a point: 12,000 are cheap
        const int c =
            std::clamp(int((p.ms - begin) * (columns - 1) / TrendModel::kSpanMs), 0, columns - 1);
        if (p.lost) {
            lost[size_t(c)] = 1;
            continue;
        }
        if (p.failed) {
            failed[size_t(c)] = 1;
            continue;
        }
        low[size_t(c)] = std::min(low[size_t(c)], int(p.value));
        high[size_t(c)] = std::max(high[size_t(c)], int(p.value));
        lo = std::min(lo, int(p.value));
        hi = std::max(hi, int(p.value));
    }
    if (lo == INT_MAX)
        lo = hi = 0;
    if (hi - lo < 10) { // a flat line sits in the middle of a small range
        const int middle = (hi + lo) / 2;
        lo = middle - 5;
        hi = middle + 5;
    }
    const auto y = [&](int value) {
        return plot.bottom() - 1 - kBottomMargin -
               qint64(value - lo) * (plot.height() - 3 - kBottomMargin - kTopMargin) / (hi - lo);
    };

    // The axes' texts, laid out once and kept: text layout is most of a repaint's cost.
    const auto label = [&](int slot, const QString &text) -> const QStaticText & {
        QStaticText &st = m_labels[size_t(slot)];
        if (st.text() != text) {
            st.setText(text);
            st.setTextFormat(Qt::PlainText);
            st.prepare(QTransform(), font());
        }
        return st;
    };
    // The value axis: its ends and its middle.
    int slot = 0;
    for (const int value : {lo, (lo + hi) / 2, hi}) {
        const int at = int(y(value));
        const QStaticText &st = label(slot++, QString::number(value));
        painter.drawStaticText(QPointF(left - 6 - st.size().width(), at - st.size().height() / 2),
                               st);
        painter.drawLine(plot.left() - 3, at, plot.left(), at);
    }
    // The time axis: a mark each minute, counted back from the newest point; "now" ends at the
    // right edge, the rest are centred on their marks.
    for (int minute = 0; minute <= 10; ++minute) {
        const int x = plot.left() + (10 - minute) * (columns - 1) / 10;
        painter.drawLine(x, plot.bottom(), x, plot.bottom() + 3);
        if (minute % 2 != 0)
            continue;
        const QStaticText &st =
            label(slot++, minute ? QStringLiteral("-%1 min").arg(minute) : QStringLiteral("now"));
        const qreal width = st.size().width();
        painter.drawStaticText(QPointF(minute ? x - width / 2 : x + 8 - width, plot.bottom() + 4),
                               st);
    }

    // One line a column from its lowest to its highest reading, joined to the next column.
    std::vector<QLine> trace;
    trace.reserve(size_t(2 * columns));
    int previous = -1;
    for (int c = 0; c < columns; ++c) {
        if (low[size_t(c)] == INT_MAX) {
            previous = -1;
            continue;
        }
        const int x = plot.left() + c;
        const int top = int(y(high[size_t(c)])), bottom = int(y(low[size_t(c)]));
        if (previous >= 0)
            trace.emplace_back(x - 1, previous, x, bottom);
        trace.emplace_back(x, bottom, x, top);
        previous = top;
    }
    painter.setPen(QPen(QColor(0, 90, 200), 1));
    painter.drawLines(trace.data(), int(trace.size()));

    // "X" ticks: a red mark along the bottom of the plot; the port lost: a red line across it.
    painter.setPen(QPen(QColor(200, 0, 0), 1));
    for (int c = 0; c < columns; ++c) {
        if (lost[size_t(c)])
            painter.drawLine(plot.left() + c, plot.bottom() - 1, plot.left() + c, plot.top() + 1);
        else if (failed[size_t(c)])
            painter.drawLine(plot.left() + c, plot.bottom() - 1, plot.left() + c,
                             plot.bottom() - 8);
    }
}

TrendWindow::TrendWindow(const TrendModel &model, QWidget *parent)
    : QWidget(parent, Qt::Window), m_model(model), m_chart(new TrendChart(model, this)),
      m_figures(new QLabel(this))
{
    setObjectName(QStringLiteral("TrendWindow"));
    setWindowTitle(QStringLiteral("TARN USB-IO trend"));
    m_figures->setTextFormat(Qt::PlainText);
    m_figures->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_chart, 1);
    layout->addWidget(m_figures);
    // The figures change every second: they must not change the window's size limits each
    // time (a round trip to the window system), so the window's own are set once.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    setMinimumSize(360, 320);
    resize(600, 440);
    refresh();
}

void TrendWindow::refresh()
{
    if (const QString text = m_model.figures(); text != m_figures->text())
        m_figures->setText(text);
    m_chart->update();
}

void TrendWindow::showEvent(QShowEvent *)
{
    refresh();
    if (!m_timer)
        m_timer = startTimer(kRefreshMs);
}

void TrendWindow::hideEvent(QHideEvent *)
{
    if (m_timer)
        killTimer(m_timer);
    m_timer = 0;
}

void TrendWindow::timerEvent(QTimerEvent *)
{
    refresh();
}

} // namespace panel
