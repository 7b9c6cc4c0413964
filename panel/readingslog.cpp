#include "readingslog.h"

#include "logpipe.h"
#include "processor.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>

namespace panel {

// How long closing waits for the log's thread before leaving it to end with the program.
static constexpr int kCloseWaitMs = 1000;
// How much of an existing file is read for its table's first line.
static constexpr qint64 kInspectBytes = 64 * 1024;

struct ReadingsLog::Shared
{
    struct Item
    {
        Row row;
        QByteArray text; // "#" lines, written as they are; a row when empty
    };
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable done;
    std::deque<Item> queue;
    bool stopping = false;
    bool finished = false;
    bool recording = false;
    std::unique_ptr<QFile> file; // the log's thread alone, once it runs
    QString name;                // as the file was named; empty for the standard output
    qint64 startNs = 0;
    bool limitColumn = false;
    QPointer<ReadingsLog> owner;
    std::atomic<int> processor{-1}; // where rows were last handed over
};

ReadingsLog::ReadingsLog(QObject *parent) : QObject(parent) {}

ReadingsLog::~ReadingsLog()
{
    close();
}

ReadingsLog::Row ReadingsLog::now(Event event)
{
    Row row;
    row.event = event;
    row.wallMs = QDateTime::currentMSecsSinceEpoch();
    row.steadyNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                       .count();
    return row;
}

// The local time of wallMs as the rows give it, its characters appended to `out`. The zone's
// rules are asked once a second: a row costs a few digits, not a conversion. Plain characters,
// not QStrings: the log's thread formats rows, and a thread-local with a destructor crashes
// MinGW's run-time when that thread ends.
static void appendLocalTime(QByteArray &out, qint64 wallMs)
{
    thread_local qint64 second = std::numeric_limits<qint64>::min();
    thread_local char text[sizeof "2026-12-25T15:04:05.123+01:00"] = {};
    constexpr int kMsAt = 20; // after "yyyy-MM-ddTHH:mm:ss."
    const qint64 s = wallMs >= 0 ? wallMs / 1000 : (wallMs - 999) / 1000;
    if (s != second) {
        const QDateTime local = QDateTime::fromSecsSinceEpoch(s);
        const int seconds = local.offsetFromUtc();
        const int minutes = std::abs(seconds) / 60;
        const QByteArray head = local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.")).toLatin1();
        if (head.size() != kMsAt) { // a year before 1 or past 9999: no room kept for it
            out += head + QByteArray::number(int(wallMs - s * 1000)).rightJustified(3, '0');
            return;
        }
        std::memcpy(text, head.constData(), kMsAt);
        std::snprintf(text + kMsAt + 3, sizeof text - kMsAt - 3, "%c%02d:%02d",
                      seconds < 0 ? '-' : '+', minutes / 60 % 100, minutes % 60);
        second = s;
    }
    const int ms = int(wallMs - s * 1000);
    text[kMsAt] = char('0' + ms / 100);
    text[kMsAt + 1] = char('0' + ms / 10 % 10);
    text[kMsAt + 2] = char('0' + ms % 10);
    out.append(text, sizeof text - 1);
}

QString ReadingsLog::localTime(qint64 wallMs)
{
    QByteArray text;
    appendLocalTime(text, wallMs);
    return QString::fromLatin1(text);
}

QString ReadingsLog::csvField(const QString &text)
{
    if (!text.contains(u',') && !text.contains(u'"') && !text.contains(u'\n') &&
        !text.contains(u'\r'))
        return text;
    QString quoted = text;
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

// A row is a line, for every reader that takes one line a record (a spreadsheet's import, grep).
QString ReadingsLog::oneLine(const QString &text)
{
    if (!text.contains(u'\n') && !text.contains(u'\r'))
        return text;
    QString line = text;
    line.replace(QStringLiteral("\r\n"), QStringLiteral("; "));
    line.replace(u'\n', QStringLiteral("; "));
    line.replace(u'\r', QStringLiteral("; "));
    return line;
}

QByteArray ReadingsLog::format(const Row &row, qint64 startNs, bool limitColumn)
{
    static const char *const events[] = {"open", "read", "close", "reopen"};
    QByteArray line;
    line.reserve(128);
    const auto text = [&line](const QString &field) {
        line += ',';
        if (!field.isEmpty())
            line += csvField(oneLine(field)).toUtf8();
    };
    const auto number = [&line](qint64 n) {
        line += ',';
        if (n >= 0)
            line += QByteArray::number(n);
    };
    appendLocalTime(line, row.wallMs);
    number((row.steadyNs - startNs) / 1000000);
    line += ',';
    line += events[int(row.event)];
    text(row.port);
    text(row.channel);
    text(row.reading);
    text(row.cause);
    number(row.line);
    number(row.level);
    if (limitColumn)
        text(row.limit);
    line += '\n';
    return line;
}

static QByteArray commentLines(const QStringList &lines)
{
    QByteArray text;
    for (const QString &line : lines)
        text += "# " + ReadingsLog::oneLine(line).toUtf8() + '\n';
    return text;
}

// Writes all of bytes; the system's words when it cannot, a null text when it could.
static QString write(QFile &file, const QByteArray &bytes)
{
    // A write cut short (the disk filled up meanwhile) is followed by one that says why.
    qint64 done = 0;
    for (qint64 n = 0; done < bytes.size(); done += n) {
        n = file.write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0)
            return file.errorString().isEmpty() ? QStringLiteral("write failed")
                                                : file.errorString();
    }
    return QString();
}

// Stops the recording and tells the owner, from the window's event loop. Under the mutex.
static void fail(ReadingsLog::Shared &shared, const QString &why)
{
    if (!shared.recording)
        return;
    shared.recording = false;
    shared.queue.clear();
    if (!shared.owner)
        return;
    const QString &name = shared.name;
    const QString cause =
        (name.isEmpty() ? QStringLiteral("standard output") : name) + QStringLiteral(": ") + why;
    QMetaObject::invokeMethod(
        shared.owner.data(),
        [owner = shared.owner, cause] {
            if (owner)
                emit owner->failed(cause);
        },
        Qt::QueuedConnection);
}

// What an existing file needs before a run: a line end when its last line was cut (a full
// disk, another program), and the header row its rows are under now: the last one in the file,
// looked for near its end, else the one its table starts with.
static void inspect(const QString &path, bool *lineEnd, QByteArray *header)
{
    QFile old(path);
    if (!old.open(QIODevice::ReadOnly))
        return; // opening it for appending says why
    char last = '\n';
    if (old.size() > 0 && old.seek(old.size() - 1))
        old.getChar(&last);
    *lineEnd = last != '\n';
    if (old.size() > kInspectBytes && old.seek(old.size() - kInspectBytes)) {
        const QList<QByteArray> lines = old.read(kInspectBytes).split('\n');
        for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
            if (line->startsWith("time,elapsed_ms,")) {
                *header = line->trimmed();
                return;
            }
        }
    }
    old.seek(0);
    for (qint64 read = 0; read < kInspectBytes && !old.atEnd();) {
        QByteArray line = old.readLine(kInspectBytes);
        read += line.size();
        if (line.startsWith('#') || line.trimmed().isEmpty())
            continue; // the readers pass over these too
        if (header->isEmpty())
            *header = line.trimmed(); // the table's first
        else if (line.startsWith("time,elapsed_ms,"))
            *header = line.trimmed(); // a later run's
    }
}

static void writeQueued(ReadingsLog::Shared &shared)
{
    int kept = -1;
    std::unique_lock lock(shared.mutex);
    for (;;) {
        // Waits on the processor that hands rows over, once it is known (see processor.h);
        // tried once each time that one changes, so that a refusal costs no call a row.
        if (const int there = shared.processor.load(std::memory_order_relaxed); there != kept) {
            keepToProcessor(there);
            kept = there;
        }
        shared.wake.wait(lock, [&] { return shared.stopping || !shared.queue.empty(); });
        if (shared.queue.empty())
            break;
        std::deque<ReadingsLog::Shared::Item> items;
        items.swap(shared.queue);
        lock.unlock();
        QByteArray bytes;
        for (const ReadingsLog::Shared::Item &item : items)
            bytes += item.text.isEmpty()
                         ? ReadingsLog::format(item.row, shared.startNs, shared.limitColumn)
                         : item.text;
        const QString why = write(*shared.file, bytes);
        lock.lock();
        if (!why.isNull())
            fail(shared, why);
    }
    shared.file.reset();
    shared.finished = true;
    shared.done.notify_all();
}

bool ReadingsLog::open(const QString &path, const QStringList &about, QString *error,
                       bool limitColumn)
{
    close();
#ifdef Q_OS_UNIX
    // A write past the file-size limit (SIGXFSZ) or into a pipe nobody reads any more
    // (SIGPIPE: --log /dev/stdout | head) would end the program; ignored, the write fails with
    // EFBIG or EPIPE and stops only the log. The port is a terminal and raises neither.
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
#endif
    // "-": the standard output as it is (a pipe, a file, the journal's socket).
    const bool standardOutput = path == u"-";
    auto file = std::make_unique<QFile>(standardOutput ? QString() : path);
    const QFileInfo info(path);
    bool lineEnd = false;
    QByteArray header;
    if (!standardOutput && info.isFile())
        inspect(path, &lineEnd, &header);
    // Append: an earlier run's rows stay (a device, such as /dev/full, has none to keep).
    // Unbuffered: each write reaches the system at once.
    const QIODevice::OpenMode append =
        info.exists() && !info.isFile() ? QIODevice::NotOpen : QIODevice::Append;
    QString refused;
    const PipeOpen pipe = standardOutput ? PipeOpen::NotAPipe : openLogPipe(*file, path, &refused);
    const bool opened =
        pipe == PipeOpen::Opened ||
        (pipe == PipeOpen::NotAPipe &&
         (standardOutput ? file->open(fileno(stdout), QIODevice::WriteOnly | QIODevice::Unbuffered)
                         : file->open(QIODevice::WriteOnly | append | QIODevice::Unbuffered)));
    if (!opened) {
        *error = QDir::toNativeSeparators(path) + QStringLiteral(": ") +
                 (pipe == PipeOpen::Refused ? refused : file->errorString());
        return false;
    }
    QByteArray head = (lineEnd ? QByteArray("\n") : QByteArray()) + commentLines(about);
    // A run with other columns than the rows before it starts with a header row of its own.
    const QByteArray own(limitColumn ? kLimitHeader : kHeader);
    if (header != own)
        head += own + '\n';
    if (const QString why = write(*file, head); !why.isNull()) {
        *error = QDir::toNativeSeparators(path) + QStringLiteral(": ") + why;
        return false;
    }
    file->moveToThread(nullptr); // the log's thread uses it from now on
    m_path = path;
    m_shared = std::make_shared<Shared>();
    m_shared->file = std::move(file);
    m_shared->name = standardOutput ? QString() : path;
    m_shared->recording = true;
    m_shared->startNs = now(Event::Open).steadyNs;
    m_shared->limitColumn = limitColumn;
    m_shared->owner = this;
    std::thread([shared = m_shared] { writeQueued(*shared); }).detach();
    return true;
}

qint64 ReadingsLog::startNs() const
{
    return m_shared ? m_shared->startNs : 0;
}

// Queues an item: the writer is woken only when the queue was empty, as it then waits.
static void queue(ReadingsLog::Shared &shared, ReadingsLog::Shared::Item item)
{
    std::unique_lock lock(shared.mutex);
    if (!shared.recording)
        return;
    if (shared.queue.size() >= ReadingsLog::kMaxQueued) {
        fail(
            shared,
            QStringLiteral("%1 rows waiting: the disk takes no data").arg(ReadingsLog::kMaxQueued));
        return;
    }
    shared.processor.store(currentProcessor(), std::memory_order_relaxed);
    const bool waiting = shared.queue.empty();
    shared.queue.push_back(std::move(item));
    lock.unlock();
    if (waiting)
        shared.wake.notify_one();
}

void ReadingsLog::describe(const QStringList &lines)
{
    if (m_shared && !lines.isEmpty())
        queue(*m_shared, {Row(), commentLines(lines)});
}

void ReadingsLog::add(Row row)
{
    if (m_shared)
        queue(*m_shared, {std::move(row), QByteArray()});
}

bool ReadingsLog::recording() const
{
    if (!m_shared)
        return false;
    const std::lock_guard lock(m_shared->mutex);
    return m_shared->recording;
}

void ReadingsLog::close()
{
    if (!m_shared)
        return;
    std::unique_lock lock(m_shared->mutex);
    m_shared->stopping = true;
    m_shared->owner = nullptr;
    m_shared->wake.notify_one();
    // A disk that hangs keeps the thread, not the window: it ends with the program.
    m_shared->done.wait_for(lock, std::chrono::milliseconds(kCloseWaitMs),
                            [this] { return m_shared->finished; });
    lock.unlock();
    m_shared.reset();
}

} // namespace panel
