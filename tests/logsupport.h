#pragma once

// Reading a readings log back: its rows as fields, and the commands they say crossed the wire.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QStringList>

struct LogFile
{
    QStringList comments;    // the "#" lines, without "# "
    QStringList header;      // the last header row
    QList<QStringList> rows; // every row after a header, in order
    bool wholeLines = true;  // every line ends with its line feed
};

// RFC 4180 fields: quoted ones may hold commas, doubled quotes and line ends.
inline QList<QStringList> csvRecords(const QString &text)
{
    QList<QStringList> records;
    QStringList fields;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == u'"' && i + 1 < text.size() && text[i + 1] == u'"') {
                field += u'"';
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u',') {
            fields << std::exchange(field, QString());
        } else if (c == u'\n') {
            fields << std::exchange(field, QString());
            records << std::exchange(fields, QStringList());
        } else {
            field += c;
        }
    }
    return records;
}

inline LogFile readLogText(const QByteArray &bytes)
{
    LogFile log;
    const QString text = QString::fromUtf8(bytes);
    log.wholeLines = text.isEmpty() || text.endsWith(u'\n');
    // "#" lines first, as the readers take them (a comment may hold commas and quotes); a last
    // line without its line end is left out.
    QString table;
    QList<QStringView> lines = QStringView(text).split(u'\n');
    lines.removeLast();
    for (const QStringView line : lines) {
        if (line.startsWith(u'#'))
            log.comments << line.mid(2).toString();
        else
            table += line.toString() + u'\n';
    }
    for (const QStringList &record : csvRecords(table)) {
        if (record.value(0) == u"time")
            log.header = record;
        else if (!log.header.isEmpty())
            log.rows << record;
    }
    return log;
}

inline LogFile readLog(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? readLogText(file.readAll()) : LogFile();
}

// The commands the rows say went out: the outputs-on at an open or re-open, and per tick its
// read command and its output command, as the board receives them.
inline QList<QByteArray> commandsOf(const QList<QStringList> &rows)
{
    QList<QByteArray> commands;
    for (const QStringList &row : rows) {
        if (row.value(2) == u"read" && !row.value(6).startsWith(u"channel: "))
            commands << "adc_get  " + row.value(4).toLatin1();
        if (!row.value(7).isEmpty())
            commands << "bit_set " + row.value(7).toLatin1() + ' ' + row.value(8).toLatin1();
    }
    return commands;
}
