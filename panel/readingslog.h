#pragma once

// The readings log: a CSV file, one row per event, after "#" lines that say what was recorded.
// An existing file is appended to, never truncated; a run starts on a line of its own. Each
// run adds to the file:
//
//   # tarn-usbio 1.4.0                    open: what is known at once
//   # log began: 2026-12-25T15:04:05.123+01:00
//   time,elapsed_ms,event,...             the header row, left out when the file's table
//                                         has it already as its last header row: an appended
//                                         file is one table while its columns stay the same
//   # port: /dev/ttyACM0 (port 1)         describe: once the port is known (at OPEN)
//   # board: USB 1209:c0de, serial ...
//   2026-12-25T15:04:06.001+01:00,...     the rows
//
// A later describe (another port opened) puts its "#" lines between the rows. Every field is
// kept to one line (line breaks become "; "), so that a row is a line.
//
// Rows are written by a thread of the log's own, each batch in one write as it comes: a killed
// panel loses no row already handed over, and a disk that is slow or hangs never holds the
// window, which only queues a row (a lock, and a wake when the queue was empty). Rows waiting
// beyond a minute's worth stop the recording, as a failed write does.
//
// open       opens `path` for appending ("-": the standard output, as it is) and writes the
//            `about` lines and the header row itself, before it returns: false, with the
//            system's words in *error, when either fails (a full disk). On Unix, from then on
//            a write past the file-size limit or into a closed pipe fails instead of ending the
//            program (SIGXFSZ and SIGPIPE ignored).
// describe   queues "#" lines.
// add        queues a row; nothing once recording has stopped.
// failed     emitted on the window's thread when a write failed (a full disk, a removed stick)
//            or the disk took no data for too long; recording has stopped by then.
// close      lets the log's thread write what is queued and close the file, waiting a moment at
//            most: a thread held by a hung disk ends with the program.

#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

namespace panel {

class ReadingsLog : public QObject
{
    Q_OBJECT
public:
    enum class Event { Open, Read, Close, Reopen };
    struct Row
    {
        Event event = Event::Read;
        qint64 wallMs = 0;   // since the epoch
        qint64 steadyNs = 0; // monotonic
        QString port;
        QString channel;
        QString reading;
        QString cause;
        int line = -1; // the output command; -1: none
        int level = -1;
        QString limit; // "pass" or "fail": the last column of a log opened with one
    };

    static constexpr char kHeader[] =
        "time,elapsed_ms,event,port,channel,reading,cause,output_line,output_level";
    // The header with the limits' column, last, for a run with limits.
    static constexpr char kLimitHeader[] =
        "time,elapsed_ms,event,port,channel,reading,cause,output_line,output_level,limit";
    // Rows that may wait for the disk: a minute of ticks.
    static constexpr size_t kMaxQueued = 1200;

    explicit ReadingsLog(QObject *parent = nullptr);
    ~ReadingsLog() override;

    // limitColumn: each row ends with the column "limit".
    bool open(const QString &path, const QStringList &about, QString *error,
              bool limitColumn = false);
    void describe(const QStringList &lines);
    void add(Row row);
    bool recording() const;
    QString path() const { return m_path; }
    qint64 startNs() const; // where elapsed_ms counts from; 0 before open
    void close();

    // Now, on both clocks, for a row.
    static Row now(Event event);
    // One row as the file holds it, line end included; the time in the local zone, elapsed_ms
    // from startNs on the monotonic clock.
    static QByteArray format(const Row &row, qint64 startNs, bool limitColumn = false);
    // A text field as CSV needs it: quoted when it holds a comma, a quote or a line end.
    static QString csvField(const QString &text);
    // A field kept to one line: line breaks become "; ".
    static QString oneLine(const QString &text);
    // Local time, ISO 8601 with milliseconds and the UTC offset: 2026-12-25T15:04:05.123+01:00.
    static QString localTime(qint64 wallMs);

signals:
    void failed(const QString &cause);

public:
    struct Shared; // what the log's thread shares with the window's

private:
    std::shared_ptr<Shared> m_shared;
    QString m_path;
};

} // namespace panel
