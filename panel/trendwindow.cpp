/*
 * Keeps a rolling record of polled readings, draws it as a strip chart and saves it as a PNG
 * picture or CSV rows. TrendModel takes in the ticks; TrendChart and TrendWindow hold a const
 * reference to it, so the model must outlive both. Drawing, the cursor's text and saved data reach
 * the points through the chart's count(), point() and wallMs(), which switch together to a copy
 * while paused. The figures come from the live model even then. A timer that runs between show and
 * hide calls refresh(), and a pointer move or a changed setting asks for a repaint of its own.
 */
#include "trendwindow.h"

#include "lohidialog.h"
#include "readingslog.h"
#include "savefile.h"

#include <QDateTime>
#include <QDir>
#include <QGuiApplication>
#include <QImageWriter>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QStaticText>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#ifndef TARN_VERSION
// Must be a string literal: writeData() joins it to its neighbours at compile time.
#define TARN_VERSION "unknown"
#endif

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
// Room between the panel and the trend beside it.
static constexpr int kGap = 8;
static const QString kTitle = QStringLiteral("TARN USB-IO trend");

// The ring gets its full size here, once; push() then overwrites slots, so a tick allocates no
// memory for its point.
TrendModel::TrendModel() : m_ring(kCapacity) {}

// Empties the ring by its indices alone; the old points stay in their slots until overwritten. The
// limits are kept, so counting against them goes on from zero.
void TrendModel::reset(const QString &since)
{
    m_since = since;
    m_lastTickNs = -1;
    m_first = m_size = 0;
    m_count = m_sum = m_failures = m_missed = m_exchanges = 0;
    m_passes = m_fails = 0;
    m_min = m_max = 0;
    m_latest.reset();
    m_causes.clear();
    m_histogram.fill(0);
    m_exchangeMaxNs = 0;
}

// `i` must be below size(): nothing checks it, and a larger one gives a stale or blank slot.
const TrendModel::Point &TrendModel::at(size_t i) const
{
    return m_ring[(m_first + i) % kCapacity];
}

// Points must come in time order: ageing looks at the oldest end only, and the chart finds the
// point under the pointer by binary search. A point at 700,000 ms drops those before 100,000 ms;
// one at exactly 100,000 ms stays.
void TrendModel::push(const Point &point)
{
    // The ring: drop what has left the span, and the oldest when full.
    while (m_size > 0 && at(0).ms < point.ms - kSpanMs) {
        m_first = (m_first + 1) % kCapacity;
        --m_size;
    }
    // Still full after ageing: give up the oldest, or the write below would land on it while
    // m_first still called it the oldest.
    if (m_size == kCapacity) {
        m_first = (m_first + 1) % kCapacity;
        --m_size;
    }
    // The slot after the newest, wrapped: with m_first 16380 and m_size 10 it is 16390 % 16384 =
    // 6.
    m_ring[(m_first + m_size) % kCapacity] = point;
    ++m_size;
    // Taken again with each point, so after a change of the system clock the next point shifts the
    // time of day shown for the whole ring.
    m_wallOffsetMs = QDateTime::currentMSecsSinceEpoch() - point.ms;
}

qint64 TrendModel::missedBetween(qint64 lastNs, qint64 ns)
{
    // To the nearest period: a tick a little late is no missed one, and the timer's next
    // comes back on its grid.
    if (lastNs < 0)
        return 0;
    // Adding half a period rounds to the nearest: 74 ms after the last tick gives 99 / 50 = 1
    // period, none missed; 75 ms gives 2, one missed; 170 ms gives 3, two missed.
    const qint64 periods = (ns - lastNs + kTickNs / 2) / kTickNs;
    return periods > 1 ? periods - 1 : 0;
}

void TrendModel::tickStarted(qint64 ns)
{
    if (const qint64 missed = missedBetween(m_lastTickNs, ns))
        addMissed(missed);
    // Only after the comparison above, which needs the tick before this one.
    m_lastTickNs = ns;
}

// Setting the same limits again zeroes the counts too. Readings already taken are not judged
// again.
void TrendModel::setLimits(std::optional<Limits> limits)
{
    m_limits = limits;
    m_passes = m_fails = 0;
}

// Counts as neither a reading nor an "X". Forgetting the last tick makes missedBetween() give 0
// for the next one, however long the port was away.
void TrendModel::addLost(qint64 ms)
{
    push(Point{ms, 0, false, true});
    m_lastTickNs = -1;
}

void TrendModel::add(qint64 ms, std::optional<qint16> value, const QString &cause,
                     qint64 exchangeNs)
{
    // An "X" is stored with value 0, which is no reading: whoever reads a point must look at
    // `failed` and `lost` first.
    push(Point{ms, value.value_or(0), !value, false});
    // Both counters are members of one type, so the choice yields the counter itself and the
    // increment reaches it. An "X" is judged as well, as an empty value.
    if (m_limits)
        ++(withinLimits(*m_limits, value) ? m_passes : m_fails);

    if (value) {
        // While m_count is 0 the stored minimum and maximum mean nothing, so the first reading
        // replaces them; otherwise a first reading of 500 would leave the minimum at 0. The count
        // must therefore go up after these two lines.
        m_min = m_count ? std::min(m_min, *value) : *value;
        m_max = m_count ? std::max(m_max, *value) : *value;
        m_sum += *value;
        ++m_count;
        m_latest = value;
    } else {
        ++m_failures;
        // Looks the cause up by its exact text. Once kMaxCauses are listed, a known cause still
        // counts under its own name and a new one goes to a shared last entry, so the list stops
        // at 13 entries however varied the texts are.
        auto it = std::find_if(m_causes.begin(), m_causes.end(),
                               [&](const auto &c) { return c.first == cause; });
        if (it == m_causes.end() && m_causes.size() >= size_t(kMaxCauses)) {
            const QString other = QStringLiteral("other causes");
            it = std::find_if(m_causes.begin(), m_causes.end(),
                              [&](const auto &c) { return c.first == other; });
            if (it == m_causes.end())
                it = m_causes.insert(m_causes.end(), {other, 0});
        } else if (it == m_causes.end()) {
            // The iterator comes from insert() because growing the vector invalidates the old one.
            it = m_causes.insert(m_causes.end(), {cause, 0});
        }
        ++it->second;
    }
    if (exchangeNs >= 0) {
        // Times under 1 us count as 1 us, which keeps the logarithm, and so the bucket, from going
        // below 0.
        const double us = std::max(1.0, double(exchangeNs) / 1000.0);
        static const double perBucket = 1.0 / std::log(kBucketGrowth);
        // Bucket i begins at 1.02^i us: 2 ms is 2000 us, ln 2000 / ln 1.02 is about 383.8, so
        // bucket 383. Times past the last bucket's start all go into the last one.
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

// Walks up the buckets until half of the exchanges are behind it; with an even number that is the
// lower of the two middle ones. The answer is as fine as a bucket: a single exchange of 2 ms, in
// bucket 383, reads 1.02^383.5 us, about 1.99 ms.
double TrendModel::exchangeMedianMs() const
{
    qint64 seen = 0;
    for (int i = 0; i < kBuckets; ++i) {
        seen += m_histogram[size_t(i)];
        if (2 * seen >= m_exchanges && m_exchanges > 0)
            // The bucket's middle, which for the slowest bucket may lie past the slowest one.
            return std::min(std::pow(kBucketGrowth, i + 0.5) / 1000.0, exchangeMaxMs());
    }
    return 0.0;
}

// Lines without content are left out, so the number of lines varies; picture() counts the line
// breaks to find the height it needs. "latest" is the last value read, which a following "X" does
// not clear.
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
    if (m_limits) {
        lines << QStringLiteral("limits %1 to %2: %3 passed, %4 failed")
                     .arg(m_limits->lo)
                     .arg(m_limits->hi)
                     .arg(m_passes)
                     .arg(m_fails);
    }
    for (const auto &[cause, n] : m_causes)
        lines << QStringLiteral("  %1 x %2").arg(n).arg(cause);
    if (m_exchanges) {
        lines << QStringLiteral("exchange time: median %1 ms, maximum %2 ms")
                     .arg(exchangeMedianMs(), 0, 'f', 2)
                     .arg(exchangeMaxMs(), 0, 'f', 2);
    }
    return lines.join(u'\n');
}

std::optional<TrendRange> parseTrendRange(const QString &lo, const QString &hi, QString *error)
{
    // The readings' own range: a wider one would show nothing more.
    bool loOk = false, hiOk = false;
    // Empty text, a fraction or a number too large for an int clears the flag, so the range test
    // below never decides on its own for such input.
    const int l = lo.trimmed().toInt(&loOk), h = hi.trimmed().toInt(&hiOk);
    const auto inRange = [](int v) { return v >= -32768 && v <= 32767; };
    if (!loOk || !hiOk || !inRange(l) || !inRange(h)) {
        *error = QStringLiteral("LO and HI must be whole numbers from -32768 to 32767");
        return std::nullopt;
    }
    // Equal ends are refused too, because the chart divides by HI - LO.
    if (l >= h) {
        *error = QStringLiteral("LO must be below HI");
        return std::nullopt;
    }
    return TrendRange{l, h};
}

// QRect's right() and bottom() are the last pixel inside, hence each + 1. A panel 300 wide at x
// 100 has right() 399, so the window goes to 399 + 1 + 8 = 408.
QPoint placeBeside(const QRect &panel, const QSize &size, const QRect &screen)
{
    // Level with the panel where the screen has room for that, else moved onto it.
    const int top = std::clamp(panel.top(), screen.top(),
                               std::max(screen.top(), screen.bottom() + 1 - size.height()));
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
    // not allow, when the window is wider than the screen; its left edge then meets the screen's.
    const int left = std::clamp(panel.left(), screen.left(),
                                std::max(screen.left(), screen.right() + 1 - size.width()));
    const int right = panel.right() + 1 + kGap;
    if (right + size.width() <= screen.right() + 1)
        return {right, top};
    if (panel.left() - kGap - size.width() >= screen.left())
        return {panel.left() - kGap - size.width(), top};
    if (panel.bottom() + 1 + kGap + size.height() <= screen.bottom() + 1)
        return {left, panel.bottom() + 1 + kGap};
    if (panel.top() - kGap - size.height() >= screen.top())
        return {left, panel.top() - kGap - size.height()};
    // The window may cover the panel here. On a screen 800 wide with a panel from 100 to 699, a
    // window 600 wide would want x 708 and gets 200.
    return {std::max(screen.left(), std::min(right, screen.right() + 1 - size.width())), top};
}

TrendChart::TrendChart(const TrendModel &model, QWidget *parent) : QWidget(parent), m_model(model)
{
    setMinimumSize(300, 160);
    // Qt then leaves the background alone, so paintEvent() has to cover the whole widget itself,
    // which its first fill does.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Without this, moves would arrive only while a mouse button is down.
    setMouseTracking(true);
}

// Holding copies up to kCapacity points; letting go gives that memory back and returns to the live
// ring.
void TrendChart::hold(bool on)
{
    m_held = false; // the copy is taken from the model
    m_copy.clear();
    if (on) {
        m_copy.reserve(m_model.size());
        for (size_t i = 0; i < m_model.size(); ++i)
            m_copy.push_back(m_model.at(i));
        // wallMs(0) is the bare offset between the clocks. Keeping it with the copy stops later
        // points from shifting the held chart's times.
        m_copyOffsetMs = m_model.wallMs(0);
    }
    m_copy.shrink_to_fit();
    m_held = on;
    update();
}

void TrendChart::setRange(std::optional<TrendRange> range)
{
    m_range = range;
    update();
}

void TrendChart::setLimits(std::optional<TrendRange> limits)
{
    m_limits = limits;
    update();
}

// Only the position is noted. The cursor's text is worked out in paintEvent(), so cursorText() is
// current after the repaint, not right after the move.
void TrendChart::mouseMoveEvent(QMouseEvent *event)
{
    m_pointerX = int(event->position().x());
    update();
}

void TrendChart::leaveEvent(QEvent *)
{
    m_pointerX = -1;
    m_cursorText.clear();
    update();
}

// Needs a plot at least 2 columns wide, which paintEvent() makes sure of before it calls this. The
// points' order in time is what lets the search halve the list.
QString TrendChart::pointText(const QRect &plot, qint64 begin) const
{
    const int columns = plot.width();
    // The reverse of paintEvent()'s time-to-column step. In a plot of 601 columns each step is
    // 1000 ms, so 300 columns in is 300 s after `begin`. The product is 64-bit because 4000
    // columns times the span passes an int's range.
    const qint64 t = begin + qint64(m_pointerX - plot.left()) * TrendModel::kSpanMs / (columns - 1);
    // The point nearest the pointer's time, if one is within a few columns of it.
    size_t lo = 0, hi = count();
    // Ends with `lo` at the first point at or after t, or at count() if all are earlier.
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        if (point(mid).ms < t)
            lo = mid + 1;
        else
            hi = mid;
    }
    const TrendModel::Point *nearest = nullptr;
    // The nearest is that point or the one before it. With lo at 0, lo - 1 wraps to a huge index,
    // which the test against count() rejects, as it does lo at count(). On a tie the later point
    // stays.
    for (const size_t i : {lo, lo - 1}) {
        if (i < count() && (!nearest || std::abs(point(i).ms - t) < std::abs(nearest->ms - t)))
            nearest = &point(i);
    }
    // Three columns' worth of time but at least a second: 3000 ms for 600 columns, 1000 ms from
    // 1800 columns up.
    const qint64 near = std::max<qint64>(1000, 3 * TrendModel::kSpanMs / columns);
    const auto time = [this](qint64 ms) {
        return QDateTime::fromMSecsSinceEpoch(wallMs(ms)).toString(QStringLiteral("HH:mm:ss.zzz"));
    };
    if (!nearest || std::abs(nearest->ms - t) > near)
        return QStringLiteral("%1  no reading").arg(time(t));
    const QString value = nearest->lost     ? QStringLiteral("the port was lost")
                          : nearest->failed ? QStringLiteral("X")
                                            : QString::number(nearest->value);
    return QStringLiteral("%1  %2").arg(time(nearest->ms), value);
}

void TrendChart::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QColor ink = palette().color(QPalette::Text);
    painter.fillRect(rect(), palette().color(QPalette::Base));
    const QFontMetrics metrics = fontMetrics();
    // Room for the longest reading, -32768, whatever the labels say now, so the plot does not
    // shift sideways as the scale changes.
    const int left = metrics.horizontalAdvance(QStringLiteral("-00000")) + 8;
    const QRect plot = rect().adjusted(left, metrics.height() / 2 + 2, -8,
                                       -metrics.height() - 10); // the time axis below
    painter.setPen(QPen(ink, 0));
    painter.drawRect(plot.adjusted(0, 0, -1, -1));
    const size_t n = count();
    // Both cases must leave here: the newest point is read next, and a plot one column wide would
    // make columns - 1 a divisor of 0 in pointText().
    if (n == 0 || plot.width() < 2) {
        m_cursorText.clear();
        painter.drawText(plot, Qt::AlignCenter, QStringLiteral("no readings yet"));
        return;
    }
    // The right edge is the newest point's time, not the clock's, so the trace stands still while
    // no points arrive.
    const qint64 end = point(n - 1).ms;
    const qint64 begin = end - TrendModel::kSpanMs;
    const int columns = plot.width();

    // Each column of pixels: the lowest and highest reading in it, and whether it holds an "X".
    std::vector<int> low(size_t(columns), INT_MAX), high(size_t(columns), INT_MIN);
    // A column still at INT_MAX after the loop had no reading. The marks are kept apart from the
    // values, so one column can show both a reading and an "X".
    std::vector<char> failed(size_t(columns), 0), lost(size_t(columns), 0);
    int lo = INT_MAX, hi = INT_MIN;
    for (size_t i = 0; i < n; ++i) {
        const TrendModel::Point &p = point(i); // a modulo a point: 12,000 are cheap
        // `begin` falls in column 0 and `end` in the last. With 601 columns, a point 90 s before
        // the newest gives 510,000 * 600 / 600,000 = 510.
        const int c =
            std::clamp(int((p.ms - begin) * (columns - 1) / TrendModel::kSpanMs), 0, columns - 1);
        // A lost or failed point carries a value of 0, which must reach neither the trace nor the
        // scale.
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
    if (m_range) {
        // The pair must have LO below HI, as y() divides by their difference;
        // TrendWindow::setRange() and parseTrendRange() let no other through.
        std::tie(lo, hi) = *m_range;
    } else {
        // Nothing but "X"s or lost marks: start from 0, which the widening below turns into -5 to
        // 5 when there are no limits.
        if (lo == INT_MAX)
            lo = hi = 0;
        if (m_limits) { // the band in sight
            lo = std::min(lo, m_limits->first);
            hi = std::max(hi, m_limits->second);
        }
        // Readings from 100 to 103 give the middle 101 and the range 96 to 106. This also keeps HI
        // - LO from being 0.
        if (hi - lo < 10) { // a flat line sits in the middle of a small range
            const int middle = (hi + lo) / 2;
            lo = middle - 5;
            hi = middle + 5;
        }
    }
    // Kept for askRange(), which offers the range last drawn.
    m_shown = {lo, hi};
    // Readings beyond a fixed range stay on its edges.
    const auto y = [&](int value) {
        // LO lands 13 pixels above plot.bottom() and HI 7 below plot.top(): the frame's line plus
        // the margin at each end. In a plot 200 tall they are 179 pixels apart.
        return plot.bottom() - 1 - kBottomMargin -
               qint64(std::clamp(value, lo, hi) - lo) *
                   (plot.height() - 3 - kBottomMargin - kTopMargin) / (hi - lo);
    };

    if (m_limits) {
        QColor band = palette().color(QPalette::Highlight);
        band.setAlpha(48);
        // y() clamps, so limits beyond a fixed range end at its edge, and a band wholly outside
        // shrinks to a line one pixel high there. Drawn before the labels and the trace, the band
        // stays behind them.
        const int top = int(y(m_limits->second)), bottom = int(y(m_limits->first));
        painter.fillRect(QRect(plot.left() + 1, top, plot.width() - 2, bottom - top + 1), band);
    }

    // The axes' texts, laid out once and kept: text layout is most of a repaint's cost.
    const auto label = [&](int slot, const QString &text) -> const QStaticText & {
        // Slots 0 to 2 belong to the value axis and 3 to 8 to the time axis. Each label must ask
        // for the same slot in each repaint, or the kept layouts would be replaced every time.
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
        // Minute 10 is the left edge and 0 the right: with 601 columns, minute 2 stands at 8 * 600
        // / 10 = 480. Odd minutes get a mark without text.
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
        // A column without a reading breaks the trace: the next one that has some is not joined
        // across the gap.
        if (low[size_t(c)] == INT_MAX) {
            previous = -1;
            continue;
        }
        const int x = plot.left() + c;
        const int top = int(y(high[size_t(c)])), bottom = int(y(low[size_t(c)]));
        // The joining line runs from the last column's highest reading to this one's lowest, so it
        // may cross the order in which the readings came.
        if (previous >= 0)
            trace.emplace_back(x - 1, previous, x, bottom);
        trace.emplace_back(x, bottom, x, top);
        previous = top;
    }
    painter.setPen(QPen(palette().color(QPalette::Highlight), 1));
    painter.drawLines(trace.data(), int(trace.size()));

    // "X" ticks: a mark along the bottom of the plot; the port lost: a line across it.
    painter.setPen(QPen(palette().color(QPalette::LinkVisited), 1));
    for (int c = 0; c < columns; ++c) {
        if (lost[size_t(c)])
            painter.drawLine(plot.left() + c, plot.bottom() - 1, plot.left() + c, plot.top() + 1);
        else if (failed[size_t(c)])
            painter.drawLine(plot.left() + c, plot.bottom() - 1, plot.left() + c,
                             plot.bottom() - 8);
    }

    // The cursor: a line at the pointer, and the time and value there in a tooltip's colours.
    if (m_pointerX <= plot.left() || m_pointerX >= plot.right()) {
        // On or outside the frame, and with the pointer away (-1), there is no cursor.
        m_cursorText.clear();
        return;
    }
    // Worked out in each repaint, so under a resting pointer the text follows as the points move
    // left.
    m_cursorText = pointText(plot, begin);
    painter.setPen(QPen(ink, 0, Qt::DashLine));
    painter.drawLine(m_pointerX, plot.top() + 1, m_pointerX, plot.bottom() - 1);
    QRect box = metrics.boundingRect(m_cursorText).adjusted(-4, -2, 4, 2);
    box.moveTop(plot.top() + 4);
    // To the right of the line while the box fits before the frame, else to its left.
    if (m_pointerX + 6 + box.width() < plot.right())
        box.moveLeft(m_pointerX + 6);
    else
        box.moveRight(m_pointerX - 6);
    painter.fillRect(box, palette().color(QPalette::ToolTipBase));
    painter.setPen(QPen(palette().color(QPalette::ToolTipText), 0));
    painter.drawRect(box.adjusted(0, 0, -1, -1));
    painter.drawText(box, Qt::AlignCenter, m_cursorText);
}

// A window of its own that still belongs to its parent: Qt deletes it with the parent, and the
// chart, label and button with it.
TrendWindow::TrendWindow(const TrendModel &model, QWidget *parent)
    : QWidget(parent, Qt::Window), m_model(model), m_chart(new TrendChart(model, this)),
      m_figures(new QLabel(this)), m_pause(new QPushButton(QStringLiteral("Pause"), this))
{
    setObjectName(QStringLiteral("TrendWindow"));
    setWindowTitle(kTitle);
    // The figures contain the causes' texts, which must not be read as markup.
    m_figures->setTextFormat(Qt::PlainText);
    m_figures->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Space pauses wherever the focus is: the button takes none, so Space never presses it twice.
    m_pause->setFocusPolicy(Qt::NoFocus);
    m_pause->setToolTip(QStringLiteral("Pause or run the chart (Space)"));
    connect(m_pause, &QPushButton::clicked, this, [this] { setPaused(!paused()); });
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_chart, 1);
    auto *below = new QHBoxLayout;
    below->addWidget(m_figures, 1);
    below->addWidget(m_pause, 0, Qt::AlignTop);
    layout->addLayout(below);
    // The figures change every second: they must not change the window's size limits each
    // time (a round trip to the window system), so the window's own are set once.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    setMinimumSize(360, 320);
    resize(600, 440);
    refresh();
}

// While paused, the figures go on and the chart redraws its copy. An unchanged text is not set
// again, which spares the label a new layout.
void TrendWindow::refresh()
{
    if (const QString text = m_model.figures(); text != m_figures->text())
        m_figures->setText(text);
    m_chart->update();
}

void TrendWindow::placeBeside(QWidget *panel)
{
    // There the compositor places windows, whatever a program asks.
    if (QGuiApplication::platformName().startsWith(QStringLiteral("wayland")))
        return;
    // A widget inside the panel may be passed too; the frame is a matter of its top-level window.
    panel = panel->window();
    const QRect frame = panel->frameGeometry();
    // Before its first show this window's frame is not known yet: it is most likely the panel's.
    QSize margins = frameGeometry().size() - size();
    if (margins.isNull())
        margins = frame.size() - panel->size();
    const QScreen *screen = panel->screen() ? panel->screen() : QGuiApplication::primaryScreen();
    // move() takes the frame's corner, so the size handed over includes the frame. The namespace
    // must be named, as this member hides the free function; the parameter `panel` does not get in
    // the way, since a name before :: is looked up among namespaces and types only.
    move(panel::placeBeside(frame, size() + margins, screen->availableGeometry()));
}

void TrendWindow::setPaused(bool on)
{
    // Pausing twice must not reach hold() again, which would swap the held points for newer ones.
    if (on == paused())
        return;
    m_chart->hold(on);
    m_pause->setText(on ? QStringLiteral("Run") : QStringLiteral("Pause"));
    setWindowTitle(on ? kTitle + QStringLiteral(" (paused)") : kTitle);
    refresh();
}

// A pair that is not LO below HI is ignored, and the range in force stays.
void TrendWindow::setRange(int lo, int hi)
{
    if (lo < hi)
        m_chart->setRange(TrendRange{lo, hi});
}

void TrendWindow::setAutoscale()
{
    m_chart->setRange(std::nullopt);
}

// Reaches the chart's band and the saved data's last column only; the model, const here, has its
// own limits for the pass and fail counts. Equal limits are accepted, unlike in setRange(),
// because the scale is widened apart from them.
void TrendWindow::setLimits(int lo, int hi)
{
    if (lo <= hi)
        m_chart->setLimits(TrendRange{lo, hi});
}

void TrendWindow::clearLimits()
{
    m_chart->setLimits(std::nullopt);
}

void TrendWindow::showEvent(QShowEvent *)
{
    if (!m_placed && parentWidget()) {
        // Set only with a parent, as there is otherwise no panel to stand beside.
        m_placed = true; // later the window stays where it was left
        placeBeside(parentWidget());
    }
    refresh();
    // One timer at a time: a second would lose the first one's id, and hideEvent() could not stop
    // it.
    if (!m_timer)
        m_timer = startTimer(kRefreshMs);
}

void TrendWindow::hideEvent(QHideEvent *)
{
    if (m_timer)
        killTimer(m_timer);
    // 0 stands for no timer, which lets the next show start one.
    m_timer = 0;
}

void TrendWindow::timerEvent(QTimerEvent *)
{
    refresh();
}

void TrendWindow::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier) {
        // The repeats of a Space held down are swallowed, so one press switches once.
        if (!event->isAutoRepeat())
            setPaused(!paused());
        return;
    }
    QWidget::keyPressEvent(event);
}

void TrendWindow::contextMenuEvent(QContextMenuEvent *event)
{
    // Built afresh each time, so its text and check marks show the state at that moment. popup()
    // returns at once, and the menu deletes itself on closing.
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // A dialog runs after the menu has gone: a native dialog's message loop would free the menu
    // under it.
    const auto afterMenu = [this](void (TrendWindow::*ask)(bool), bool arg) {
        // The queued call belongs to this window: if the window is destroyed first, Qt drops the
        // call.
        return [this, ask, arg] {
            QMetaObject::invokeMethod(
                this, [this, ask, arg] { (this->*ask)(arg); }, Qt::QueuedConnection);
        };
    };
    menu->addAction(paused() ? QStringLiteral("Run") : QStringLiteral("Pause"), this,
                    [this] { setPaused(!paused()); });
    menu->addSeparator();
    QAction *fixed = menu->addAction(QStringLiteral("Fixed range..."), this, [this] {
        QMetaObject::invokeMethod(this, &TrendWindow::askRange, Qt::QueuedConnection);
    });
    fixed->setCheckable(true);
    fixed->setChecked(m_chart->range().has_value());
    QAction *autoscale =
        menu->addAction(QStringLiteral("Autoscale"), this, &TrendWindow::setAutoscale);
    autoscale->setCheckable(true);
    autoscale->setChecked(!m_chart->range());
    menu->addSeparator();
    menu->addAction(QStringLiteral("Save picture..."), this, afterMenu(&TrendWindow::saveAs, true));
    menu->addAction(QStringLiteral("Save data..."), this, afterMenu(&TrendWindow::saveAs, false));
    menu->popup(event->globalPos());
}

void TrendWindow::askRange()
{
    // Starting from the range last drawn, accepting the fields as they are freezes what autoscale
    // shows now.
    const TrendRange shown = m_chart->shownRange();
    makeLoHiDialog(this, QStringLiteral("Fixed range"), QString::number(shown.first),
                   QString::number(shown.second),
                   [this](const QString &lo, const QString &hi, QString *error) {
                       const auto range = parseTrendRange(lo, hi, error);
                       // With text that gives no range the chart stays as it was, and the reason
                       // is in *error.
                       if (range)
                           m_chart->setRange(range);
                       return bool(range);
                   })
        .dialog->open();
}

void TrendWindow::saveAs(bool picture)
{
    // Tells after the question whether this window was destroyed in the meantime; if so, no member
    // may be touched.
    const QPointer<TrendWindow> self(this);
    const QString path = askSaveFileName(
        this, picture ? QStringLiteral("Save picture") : QStringLiteral("Save data"),
        picture ? QStringLiteral("trend.png") : QStringLiteral("trend.csv"),
        picture ? QStringLiteral("PNG pictures") : QStringLiteral("CSV files"),
        picture ? QStringLiteral("png") : QStringLiteral("csv"));
    if (!self || path.isEmpty())
        return;
    QString error;
    // The contents are gathered now, after the name was chosen: unless paused, they include what
    // came while the question was open.
    if (!(picture ? writePicture(path, &error) : writeData(path, &error))) {
        QMessageBox::warning(
            this, kTitle,
            QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(path), error));
    }
}

// Stacks the heading, the chart and the figures at the chart's present width. With the chart
// paused, its points are the held ones while the figures are the model's current ones.
QImage TrendWindow::picture() const
{
    // With no source set both texts are empty, and their heading lines are left out.
    const Source source = m_source ? m_source() : Source{};
    const QString taken = ReadingsLog::localTime(QDateTime::currentMSecsSinceEpoch());
    QStringList head{kTitle};
    if (!source.port.isEmpty())
        head << QStringLiteral("port: ") + source.port;
    if (!source.identity.isEmpty())
        head << QStringLiteral("board: ") + source.identity;
    head << QStringLiteral("taken: ") + taken;
    const QString figures = m_model.figures();
    const QFontMetrics metrics = fontMetrics();
    const int line = metrics.lineSpacing(), margin = 8;
    const int headHeight = int(head.size()) * line + margin;
    const int figuresHeight = int(figures.count(u'\n') + 1) * line + margin;
    const QSize size(m_chart->width(), headHeight + m_chart->height() + figuresHeight);

    const qreal ratio = devicePixelRatioF();
    // Sized in device pixels, then told the ratio, so that the painting below can count in the
    // widgets' own units: 600 x 500 at a ratio of 2 makes an image of 1200 x 1000.
    QImage image(size * ratio, QImage::Format_RGB32);
    image.setDevicePixelRatio(ratio);
    image.fill(palette().color(QPalette::Window));
    QPainter painter(&image);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setFont(font());
    const QRect text(margin, margin / 2, size.width() - 2 * margin, headHeight);
    painter.drawText(text, Qt::AlignLeft | Qt::AlignTop, head.join(u'\n'));
    // Runs the chart's paintEvent(), so the picture shows its range, limits and, with the pointer
    // over it, the cursor too.
    m_chart->render(&painter, QPoint(0, headHeight));
    painter.drawText(QRect(margin, headHeight + m_chart->height() + margin / 2,
                           size.width() - 2 * margin, figuresHeight),
                     Qt::AlignLeft | Qt::AlignTop, figures);
    painter.end();
    // And for a program that reads the file.
    image.setText(QStringLiteral("Port"), source.port);
    image.setText(QStringLiteral("Board"), source.identity);
    image.setText(QStringLiteral("Taken"), taken);
    return image;
}

bool TrendWindow::writePicture(const QString &path, QString *error) const
{
    QSaveFile file(path);
    QImageWriter writer(&file, "png");
    // The steps run in this order and stop at the first failure. QSaveFile puts the new file in
    // place only in commit(), so after a failure before that an existing file is unchanged. If the
    // file itself reports no error, the words come from the image writer.
    if (!file.open(QIODevice::WriteOnly) || !writer.write(picture()) || !file.commit()) {
        *error = file.error() != QFileDevice::NoError ? file.errorString() : writer.errorString();
        return false;
    }
    return true;
}

// Writes the points the chart shows, held ones when paused, oldest first. The whole text is built
// in memory and written in one go.
bool TrendWindow::writeData(const QString &path, QString *error) const
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = file.errorString();
        return false;
    }
    const Source source = m_source ? m_source() : Source{};
    // As the readings log's block and columns, so one reader takes both.
    QByteArray out = "# tarn-usbio " TARN_VERSION ", the trend's points\n";
    if (!source.port.isEmpty())
        out += "# port: " + source.port.toUtf8() + '\n';
    if (!source.identity.isEmpty())
        out += "# board: " + source.identity.toUtf8() + '\n';
    out +=
        "# saved: " + ReadingsLog::localTime(QDateTime::currentMSecsSinceEpoch()).toUtf8() + '\n';
    // With limits, the log's last column: a point within them passes, an "X" fails.
    const std::optional<TrendRange> limits = m_chart->limits();
    out += limits ? ReadingsLog::kLimitHeader : ReadingsLog::kHeader;
    out += '\n';
    const size_t n = m_chart->count();
    // Points are kept in milliseconds, so their nanoseconds end in six zeros; the first point's
    // time is the start handed over with each row.
    const qint64 startNs = n ? m_chart->point(0).ms * 1000000 : 0;
    for (size_t i = 0; i < n; ++i) {
        const TrendModel::Point &p = m_chart->point(i);
        ReadingsLog::Row row;
        // A lost port becomes a Close row, with neither a reading nor a verdict.
        row.event = p.lost ? ReadingsLog::Event::Close : ReadingsLog::Event::Read;
        row.wallMs = m_chart->wallMs(p.ms);
        row.steadyNs = p.ms * 1000000;
        row.port = source.port;
        if (!p.lost)
            row.reading = p.failed ? QStringLiteral("X") : QString::number(p.value);
        if (limits && !p.lost) {
            // Judged now, by the chart's present limits, so points read before these were set get
            // a verdict too, and the totals may differ from the model's passes and fails.
            const bool pass = withinLimits({limits->first, limits->second},
                                           p.failed ? std::nullopt : std::optional(p.value));
            row.limit = pass ? QStringLiteral("pass") : QStringLiteral("fail");
        }
        out += ReadingsLog::format(row, startNs, limits.has_value());
    }
    // A short write returns before commit(), which leaves an existing file as it was.
    if (file.write(out) != out.size() || !file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

} // namespace panel
