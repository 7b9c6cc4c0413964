#pragma once

// The readings log: a CSV file, one row per event, after a block of "#" lines that says what
// was recorded. Each row is handed to the system in one write as it comes, so a killed panel
// loses no row it had written. A write that stalls (over 20 ms: a disk that hangs) sends the
// rows after it through a thread of the log's own, so the window waits on such a disk once
// at most. An existing file is appended to, never truncated.
//
// open     opens `path` for appending and writes the "#" block (`about`, one line each) and the
//          header row, before it returns; false, with the system's words in *error, when
//          either fails.
// add      queues a row; nothing once recording has stopped.
// failed   emitted on the window's thread when a write failed (a full disk, a removed stick)
//          or the disk fell far behind; recording has stopped by then.
// close    writes what is queued and closes the file, waiting a moment at most.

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
    };

    static constexpr char kHeader[] =
        "time,elapsed_ms,event,port,channel,reading,cause,output_line,output_level";

    explicit ReadingsLog(QObject *parent = nullptr);
    ~ReadingsLog() override;

    bool open(const QString &path, const QStringList &about, QString *error);
    void add(Row row);
    bool recording() const;
    QString path() const { return m_path; }
    void close();

    // Now, on both clocks, for a row.
    static Row now(Event event);
    // One row as the file holds it, line end included; the time in the local zone.
    static QByteArray format(const Row &row, qint64 startNs);
    // A text field as CSV needs it: quoted when it holds a comma, a quote or a line end.
    static QString csvField(const QString &text);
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
