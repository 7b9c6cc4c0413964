#pragma once

// The bench features: the readings log, the trend window, the board chosen by name (--port)
// and re-opening the same board when it returns, the page for Prometheus (--metrics), and the
// window's context menu that turns them on. They observe the polling cycle, not the widgets,
// so that the run without a window has the same log, re-opening and page; the menu, the trend
// window and the reading's tooltip are the window's. Made with the window, it only watches for
// the menu; it becomes the cycle's observer once a feature is on, and until then the window is
// exactly the plain one.

#include "panelobserver.h"
#include "portidentity.h"
#include "readinglimits.h"
#include "readingslog.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class PollingCycle;
class TARN_Simple;
class QMenu;

namespace panel {

class MetricsPage;
class ReadingsLog;
class TrendModel;
class TrendWindow;

class Additions : public QObject, public PanelObserver
{
    Q_OBJECT
public:
    // root: where the ports' identities are looked up, as the window's control numbers them.
    explicit Additions(TARN_Simple *window, const QString &root = QStringLiteral("/"));
    // On a cycle without a window: the log, --port and re-opening only.
    explicit Additions(PollingCycle *cycle, TARN_Simple *window = nullptr,
                       const QString &root = QStringLiteral("/"));
    ~Additions() override;

    // Starts the readings log in `path`; false, with the cause in *error, when it cannot.
    bool startLog(const QString &path, QString *error);
    void stopLog();
    bool logging() const;
    // --metrics: serves the readings for Prometheus on `address`; false, with why in *error
    // (a bad address, one in use, or a build without the page).
    bool startMetrics(const QString &address, QString *error);
    QString metricsAddress() const; // as bound: 127.0.0.1:41234
    // --port: OPEN opens the board `name` leads to now, until a number is typed in ComSel.
    void setPortName(const QString &name);
    QString portName() const { return m_portName; }
    void setReopen(bool on);
    // Waits for the board --port names, as for one that went: the first OPEN found none.
    void awaitBoard();
    // The log opened afresh on its path (after a rotation): its rows so far are in the file it
    // had, and a new file starts with its own "#" lines.
    void restartLog();
    bool reopen() const { return m_reopen; }
    bool waitingForBoard() const { return m_check.isActive(); }
    void showTrend();
    // The trend window's fixed range when it opens (--trend-range).
    void setTrendRange(std::optional<std::pair<int, int>> range) { m_trendRange = range; }
    TrendWindow *trendWindow() const;
    // --limits: each reading from now on passes or fails; a fail shows in the reading's colour,
    // the trend draws the band and counts both, and the log's rows end with the column "limit"
    // (a log recording to a file starts afresh with it, under a header row of its own).
    void setLimits(std::optional<Limits> limits);
    std::optional<Limits> limits() const { return m_limits; }
    bool anyFailed() const { return m_anyFailed; } // any reading since the limits were set
    TrendModel *trendModel() const { return m_trend.get(); }
    // Every row the log would write, as it is made, with the log's start (0: no log): the
    // control socket's. Rows flow to it with or without a log; the trend's figures are kept.
    using RowSink = std::function<void(const ReadingsLog::Row &row, qint64 logStartNs)>;
    void setRowSink(RowSink sink);
    // The board the last OPEN opened.
    const board::PortIdentity &openBoard() const { return m_board; }

    // The context menu, as right-click, the Menu key and Shift+F10 show it.
    QMenu *makeMenu();

    // The run ends (the window closes): a last close row while the port is open.
    void ending(const QString &cause);

    QString opening() override;
    void opened(bool outputsOn, const QString &cause) override;
    void tickStarting() override;
    void ticked(const Tick &tick) override;
    void lost(const QString &cause) override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void observe();
    QString device() const;
    QStringList about() const;
    void describeLog(const QString &none);
    QString portLine() const;
    void addRow(int event, const QString &cause, int line = -1, int level = -1,
                const QString &channel = {}, const QString &reading = {},
                const QString &limit = {});
    void showFail(bool fail);
    void askLimits();
    void record(ReadingsLog::Row row);
    bool recording() const { return m_log || m_sink; }
    void keepFigures();
    void logFailed(const QString &cause);
    void setNote(int which, const QString &text);
    void applyNotes();
    void takeBoard();
    void checkForBoard();
    void keyboardMenu();
    void showMenu(const QPoint &globalPos);

    PollingCycle *m_cycle;
    TARN_Simple *m_window;     // none without a window
    bool m_windowGone = false; // or the cycle, without one
    std::unique_ptr<ReadingsLog> m_log;
    bool m_logDescribed = false; // its "#" block names the port
    QString m_logPort;           // the port it names last; empty: none
    RowSink m_sink;
    std::unique_ptr<TrendModel> m_trend;
    QPointer<TrendWindow> m_trendWindow;
    std::optional<std::pair<int, int>> m_trendRange;
    std::optional<Limits> m_limits;
    bool m_anyFailed = false;
    bool m_failShown = false; // the reading's digits in the fail colour
    QString m_portName;
    bool m_portTyped = false;
    bool m_wasOpen = false;
    bool m_reopen = false;
    bool m_awaiting = false; // the board --port names has not been seen yet

    QString m_device;            // what the last OPEN opened
    board::PortIdentity m_board; // and the board it was
    QString m_unsure;            // why a re-open could not tell it from another board
    QString m_root;
    QTimer m_check; // while waiting for it to return
    QElapsedTimer m_away;
    qint64 m_lastTickNs = 0;  // the last tick's start, nested ones too: the timer's phase
    qint64 m_tickStartNs = 0; // the outermost tick's
    int m_tickDepth = 0;
    QString m_pendingClose;
    MetricsPage *m_metrics = nullptr; // owned; stopped on a thread of its own when the additions go
    qint64 m_metricsTickNs = -1;      // the last tick's start, for its missed ticks
    qint64 m_metricsMissed = 0;       // missed before the tick running
    qint64 m_rowMs = 0;               // the time of the last row made: the page's, the log's

    QStringList m_notes{QString(), QString()}; // the log's failure, the last re-open
    bool m_noted = false;                      // any of them
    QString m_appended;                        // what the reading's tooltip carries of them
    bool m_menuKeyPending = false;
};

} // namespace panel
