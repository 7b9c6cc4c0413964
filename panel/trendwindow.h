#pragma once

// The trend: the last 10 minutes of readings as a strip chart, and the figures since OPEN.
//
// TrendModel  what the ticks leave, in memory that never grows: a ring of the last 10 minutes
//             of points (readings, "X"s, the port lost), and the figures since OPEN (count,
//             minimum, maximum, mean, latest, "X"s by cause, missed ticks, exchange time as a
//             histogram for its median). A model made mid-run counts from the time it began.
// TrendWindow "TARN USB-IO trend": draws the model with Qt's painter once a second while it is
//             shown, so the poll never waits for it; closing it only hides it. It opens beside
//             the panel; paused (its button, Space) the chart holds a copy of the ring while the
//             model goes on; its context menu sets the range and saves a picture or the data.

#include "readinglimits.h"

#include <QImage>
#include <QStaticText>
#include <QString>
#include <QWidget>
#include <array>
#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QPushButton;

namespace panel {

class TrendModel
{
public:
    static constexpr qint64 kSpanMs = 10 * 60 * 1000;
    // 20 ticks a second for the span, and room for the nested ticks under a short-reply box.
    static constexpr size_t kCapacity = 16384;
    // Most causes of "X" counted apart; any further ones count as "other".
    static constexpr int kMaxCauses = 12;

    // The poll's period, as the window's timer has it.
    static constexpr qint64 kTickNs = 50 * 1000 * 1000;

    struct Point
    {
        qint64 ms = 0; // on the monotonic clock
        qint16 value = 0;
        bool failed = false; // an "X"
        bool lost = false;   // the port was lost here; no reading
    };

    TrendModel();
    // Figures afresh, "since OPEN" or since `since` (a time of day: a model begun mid-run).
    void reset(const QString &since = {});
    // A tick began at `ns` (monotonic): the periods since the last one that had none are missed.
    void tickStarted(qint64 ns);
    // The periods missed between ticks begun at lastNs and ns (lastNs below 0: none before).
    static qint64 missedBetween(qint64 lastNs, qint64 ns);
    // One tick: its time (ms, monotonic), its reading or none ("X", with its cause), and how
    // long it took (below 0: not counted, a tick nested in another).
    void add(qint64 ms, std::optional<qint16> value, const QString &cause, qint64 exchangeNs);
    // The port was lost: a mark on the chart, and polling stopped until the next tick, so the
    // time until then is no missed tick.
    void addLost(qint64 ms);
    void addMissed(qint64 periods);
    // Each reading from now on passes or fails them; none: not counted. Their counts start
    // afresh.
    void setLimits(std::optional<Limits> limits);
    std::optional<Limits> limits() const { return m_limits; }
    qint64 passes() const { return m_passes; }
    qint64 fails() const { return m_fails; }

    size_t size() const { return m_size; }
    const Point &at(size_t i) const; // 0 is the oldest kept
    // The time of day (ms since the epoch) a point's time stands for, by the clocks at the
    // newest point.
    qint64 wallMs(qint64 ms) const { return ms + m_wallOffsetMs; }
    qint64 readings() const { return m_count; }
    qint16 minimum() const { return m_min; }
    qint16 maximum() const { return m_max; }
    double mean() const { return m_count ? double(m_sum) / double(m_count) : 0.0; }
    std::optional<qint16> latest() const { return m_latest; }
    qint64 failures() const { return m_failures; }
    const std::vector<std::pair<QString, qint64>> &causes() const { return m_causes; }
    qint64 missed() const { return m_missed; }
    qint64 exchanges() const { return m_exchanges; }
    double exchangeMedianMs() const;
    double exchangeMaxMs() const { return double(m_exchangeMaxNs) / 1e6; }
    QString figures() const; // the figures as the window lists them

private:
    void push(const Point &point);

    QString m_since;
    std::optional<Limits> m_limits;
    qint64 m_passes = 0, m_fails = 0;
    qint64 m_wallOffsetMs = 0;
    qint64 m_lastTickNs = -1; // -1: no tick since OPEN or since polling stopped
    std::vector<Point> m_ring;
    size_t m_first = 0, m_size = 0;
    qint64 m_count = 0, m_sum = 0, m_failures = 0, m_missed = 0, m_exchanges = 0;
    qint16 m_min = 0, m_max = 0;
    std::optional<qint16> m_latest;
    std::vector<std::pair<QString, qint64>> m_causes;
    // Exchange times in buckets 2 % wide from 1 us to over 100 s.
    static constexpr int kBuckets = 940;
    std::array<quint32, kBuckets> m_histogram{};
    qint64 m_exchangeMaxNs = 0;
};

// A range of readings, LO below HI.
using TrendRange = std::pair<int, int>;

// LO and HI as typed: whole numbers, LO below HI; otherwise none, and why in *error.
std::optional<TrendRange> parseTrendRange(const QString &lo, const QString &hi, QString *error);

// Where a window `size` large (its frame included) goes beside `panel` (its frame) on `screen`:
// to its right where the screen has room, else to its left, else below, else above; the
// top-left of its frame. Where none has room it goes to the right, kept on the screen.
QPoint placeBeside(const QRect &panel, const QSize &size, const QRect &screen);

class TrendChart : public QWidget
{
public:
    TrendChart(const TrendModel &model, QWidget *parent);
    QSize sizeHint() const override { return {560, 240}; }

    // Held: the chart shows a copy of the ring as it is now, whatever the model does.
    void hold(bool on);
    bool held() const { return m_held; }
    void setRange(std::optional<TrendRange> range); // none: scaled to the readings
    std::optional<TrendRange> range() const { return m_range; }
    TrendRange shownRange() const { return m_shown; } // as last drawn
    void setLimits(std::optional<TrendRange> limits); // a band across the chart
    std::optional<TrendRange> limits() const { return m_limits; }
    // The points the chart shows, 0 the oldest, and the time of day of one.
    size_t count() const { return m_held ? m_copy.size() : m_model.size(); }
    const TrendModel::Point &point(size_t i) const { return m_held ? m_copy[i] : m_model.at(i); }
    qint64 wallMs(qint64 ms) const { return m_held ? ms + m_copyOffsetMs : m_model.wallMs(ms); }
    // The value and time under the pointer, as its label says; empty with the pointer away.
    QString cursorText() const { return m_cursorText; }

protected:
    void paintEvent(QPaintEvent *) override;
    void mouseMoveEvent(QMouseEvent *) override;
    void leaveEvent(QEvent *) override;

private:
    QString pointText(const QRect &plot, qint64 begin) const;

    const TrendModel &m_model;
    bool m_held = false;
    std::vector<TrendModel::Point> m_copy;
    qint64 m_copyOffsetMs = 0;
    std::optional<TrendRange> m_range, m_limits;
    TrendRange m_shown{0, 0};
    int m_pointerX = -1; // -1: the pointer is not over the chart
    QString m_cursorText;
    std::array<QStaticText, 9> m_labels; // the value axis's three, the time axis's six
};

class TrendWindow : public QWidget
{
public:
    // What a saved picture and saved data say the readings came from; empty: not said.
    struct Source
    {
        QString port;
        QString identity; // the board's
    };

    explicit TrendWindow(const TrendModel &model, QWidget *parent = nullptr);
    void refresh(); // the chart and the figures as the model holds them now
    TrendChart *chart() const { return m_chart; }
    QLabel *figures() const { return m_figures; }
    QPushButton *pauseButton() const { return m_pause; }

    // Beside `panel` (its frame), where the window system lets the program choose. The first
    // show does this beside the window's parent.
    void placeBeside(QWidget *panel);
    void setPaused(bool on); // run: the last ten minutes again
    bool paused() const { return m_chart->held(); }
    void setRange(int lo, int hi); // a fixed range; LO below HI
    void setAutoscale();
    void setLimits(int lo, int hi);
    void clearLimits();
    void setSource(std::function<Source()> source) { m_source = std::move(source); }

    // The chart and the figures with the source and the time, as "Save picture..." writes it.
    QImage picture() const;
    // Write the picture (PNG) or the chart's points (CSV in the readings log's columns);
    // false, with the system's words in *error, when the file cannot be written.
    bool writePicture(const QString &path, QString *error) const;
    bool writeData(const QString &path, QString *error) const;

protected:
    void showEvent(QShowEvent *) override;
    void hideEvent(QHideEvent *) override;
    void timerEvent(QTimerEvent *) override;
    void keyPressEvent(QKeyEvent *) override;
    void contextMenuEvent(QContextMenuEvent *) override;

private:
    void askRange();
    void saveAs(bool picture);

    const TrendModel &m_model;
    TrendChart *m_chart;
    QLabel *m_figures;
    QPushButton *m_pause;
    std::function<Source()> m_source;
    int m_timer = 0;
    bool m_placed = false;
};

} // namespace panel
