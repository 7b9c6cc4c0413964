#include "replay.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What the board's four-character value field can carry.
constexpr int kLowest = -999, kHighest = 9999;

[[noreturn]] void fail(const QString &name, qsizetype line, const QString &what)
{
    const QString where = line > 0 ? QStringLiteral("%1: line %2: ").arg(name).arg(line)
                                   : name + QStringLiteral(": ");
    throw std::runtime_error((where + what).toStdString());
}

// The records of a CSV text, each with the line it starts on; '#' lines are left out.
class Records
{
public:
    explicit Records(const QByteArray &text) : m_text(text) {}

    // Fills `fields` with the next record and `line` with where it starts; false at the end of the
    // text. Commas and line breaks inside quotes belong to the field, and a doubled quote stands
    // for one: a,"b,""c" gives a and b,"c. A '#' marks a comment only at the start of a record, so
    // a quoted field may hold a line that begins with it.
    bool next(QList<QByteArray> &fields, qsizetype &line)
    {
        while (m_at < m_text.size() && m_text[m_at] == '#')
            skipLine();
        if (m_at >= m_text.size())
            return false;
        line = m_line;
        fields = {QByteArray()};
        bool quoted = false;
        for (; m_at < m_text.size(); ++m_at) {
            const char c = m_text[m_at];
            // Counted before the quotes are looked at, so that line breaks inside a field keep
            // later line numbers right.
            if (c == '\n')
                ++m_line;
            if (quoted) {
                if (c != '"')
                    fields.last() += c;
                else if (m_at + 1 < m_text.size() && m_text[m_at + 1] == '"')
                    fields.last() += m_text[++m_at];
                else
                    quoted = false;
            } else if (c == '"') {
                quoted = true;
            } else if (c == ',') {
                fields << QByteArray();
            } else if (c == '\n') {
                ++m_at;
                break;
            } else if (c != '\r') {
                fields.last() += c;
            }
        }
        return true;
    }

private:
    void skipLine()
    {
        const qsizetype end = m_text.indexOf('\n', m_at);
        m_at = end < 0 ? m_text.size() : end + 1;
        ++m_line;
    }

    // A reference, not a copy: the text must outlive this object.
    const QByteArray &m_text;
    qsizetype m_at = 0;
    qsizetype m_line = 1;
};

} // namespace

Replay Replay::load(const QString &path)
{
    // Opened without waiting, as a pipe's opening waits for a writer; then only a plain file
    // is read, as a device or a pipe could be read for ever.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        fail(path, 0, QString::fromLocal8Bit(std::strerror(errno)));
    struct stat info
    {
    };
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        fail(path, 0, QStringLiteral("not a file"));
    }
    QFile file;
    file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
    return parse(file.readAll(), path);
}

Replay Replay::parse(const QByteArray &text, const QString &name)
{
    Replay replay;
    Records records(text);
    QList<QByteArray> row;
    qsizetype line = 0;
    while (records.next(row, line)) {
        if (row.contains("event") && row.contains("channel") && row.contains("reading")) {
            replay.m_event = row.indexOf("event"); // a header: the columns from here on
            replay.m_channel = row.indexOf("channel");
            replay.m_reading = row.indexOf("reading");
            replay.m_fields = row.size();
        } else if (row != QList<QByteArray>{QByteArray()}) { // not a blank line
            replay.add(row, line, name);
        }
    }
    if (replay.readings() == 0)
        fail(name, 0, QStringLiteral("no readings to play"));
    return replay;
}

void Replay::add(const QList<QByteArray> &row, qsizetype line, const QString &name)
{
    if (m_event < 0)
        fail(name, line, QStringLiteral("not a readings log (no header row before it)"));
    // The panel writes every field of every row: fewer means the line was cut, wherever that
    // left the reading (gone, empty as an "X" tick, or the first digits of a number).
    if (row.size() != m_fields)
        fail(name, line,
             QStringLiteral("%1 fields where the header has %2 (a row cut short?)")
                 .arg(row.size())
                 .arg(m_fields));
    if (row[m_event] != "read" || row[m_reading].isEmpty())
        return;
    bool numbers[2] = {false, false};
    const int channel = row[m_channel].toInt(&numbers[0]);
    const int reading = row[m_reading].toInt(&numbers[1]);
    if (!numbers[0] || channel < 0 || channel > 255)
        fail(name, line,
             QStringLiteral("channel %1 is not one of 0 to 255")
                 .arg(QString::fromUtf8(row[m_channel])));
    if (!numbers[1] || reading < kLowest || reading > kHighest)
        fail(name, line,
             QStringLiteral("reading %1 is not one the board sends (%2 to %3)")
                 .arg(QString::fromUtf8(row[m_reading]))
                 .arg(kLowest)
                 .arg(kHighest));
    m_runs[channel].values << reading;
}

// Each call moves one reading on until the last, which then repeats: a run of 5, 7 plays as 5, 7,
// 7. A run is created only along with its first value, in add(), so there is one to return. A
// channel the log has no reading for gives nullopt.
std::optional<int> Replay::next(int channel)
{
    const auto run = m_runs.find(channel);
    if (run == m_runs.end())
        return std::nullopt;
    Run &r = run->second;
    const int value = r.values[r.at];
    if (r.at + 1 < r.values.size())
        ++r.at;
    return value;
}

int Replay::readings() const
{
    int count = 0;
    for (const auto &[channel, run] : m_runs)
        count += int(run.values.size());
    return count;
}
