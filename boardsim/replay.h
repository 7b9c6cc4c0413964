#pragma once

// A readings log played back: the readings the panel's log recorded, given out channel by
// channel in the order they were read, the last one held once a channel's run is through.
//
// The log is the panel's CSV: lines beginning with '#', a header row naming the columns
// (event, channel and reading are the ones used), then one row per event; an appended log
// repeats the '#' lines and the header. Only "read" rows with a reading count: a tick that
// showed "X" has no number to give back, so it is skipped. Fields may be quoted as CSV quotes
// them (a cause can hold a comma, a quote or a line break).
//
// load    reads a log; throws std::runtime_error ("FILE: line N: what is wrong") when it is
//         not a plain file (a pipe is refused without waiting for a writer) or not a log, has
//         a row with fewer or more fields than its header (a line cut short), holds a reading
//         the board cannot send (-999 to 9999), or no reading at all
// next    the channel's next reading; nothing for a channel the log never read

#include <QByteArray>
#include <QList>
#include <QString>
#include <map>
#include <optional>

class Replay
{
public:
    static Replay load(const QString &path);
    static Replay parse(const QByteArray &text, const QString &name); // the log's text itself

    std::optional<int> next(int channel);
    int readings() const; // in all, over every channel

private:
    struct Run
    {
        QList<int> values;
        qsizetype at = 0;
    };
    void add(const QList<QByteArray> &row, qsizetype line, const QString &name);

    std::map<int, Run> m_runs;
    qsizetype m_event = -1, m_channel = -1, m_reading = -1;
    qsizetype m_fields = 0; // of the header row, so of every row
};
