#include "readingslog.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>

namespace panel {

// A write that takes longer than this means a disk that stalls: later rows go through the
// log's own thread, so that the window waits on such a disk once at most.
static constexpr qint64 kSlowWriteNs = 20 * 1000 * 1000;
// Rows waiting beyond this mean the disk has stopped taking data (10 minutes of ticks).
static constexpr size_t kMaxQueued = 12000;
// How long closing waits for the log's thread before leaving it to end with the program.
static constexpr int kCloseWaitMs = 1000;

struct ReadingsLog::Shared
{
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable done;
    std::deque<Row> queue;
    bool stopping = false;
    bool finished = false;
    bool recording = false;
    bool threaded = false;       // rows go through the log's thread (after a slow write)
    std::unique_ptr<QFile> file; // used by the log's thread alone once it runs
    qint64 startNs = 0;
    QPointer<ReadingsLog> owner;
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

QString ReadingsLog::localTime(qint64 wallMs)
{
    // The zone's rules are asked once a second: a row costs a few digits, not a conversion.
    thread_local qint64 second = std::numeric_limits<qint64>::min();
    thread_local QString head, offset;
    const qint64 s = wallMs >= 0 ? wallMs / 1000 : (wallMs - 999) / 1000;
    if (s != second) {
        const QDateTime local = QDateTime::fromSecsSinceEpoch(s);
        const int seconds = local.offsetFromUtc();
        const int minutes = std::abs(seconds) / 60;
        head = local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss."));
        offset = (seconds < 0 ? u'-' : u'+') + QStringLiteral("%1:%2")
                                                   .arg(minutes / 60, 2, 10, QLatin1Char('0'))
                                                   .arg(minutes % 60, 2, 10, QLatin1Char('0'));
        second = s;
    }
    const int ms = int(wallMs - s * 1000);
    const char digits[3] = {char('0' + ms / 100), char('0' + ms / 10 % 10), char('0' + ms % 10)};
    return head + QLatin1StringView(digits, 3) + offset;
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

QByteArray ReadingsLog::format(const Row &row, qint64 startNs)
{
    static const char *const events[] = {"open", "read", "close", "reopen"};
    QByteArray line;
    line.reserve(128);
    const auto text = [&line](const QString &field) {
        line += ',';
        if (!field.isEmpty())
            line += csvField(field).toUtf8();
    };
    const auto number = [&line](qint64 n) {
        line += ',';
        if (n >= 0)
            line += QByteArray::number(n);
    };
    line += localTime(row.wallMs).toLatin1();
    number((row.steadyNs - startNs) / 1000000);
    line += ',';
    line += events[int(row.event)];
    text(row.port);
    text(row.channel);
    text(row.reading);
    text(row.cause);
    number(row.line);
    number(row.level);
    line += '\n';
    return line;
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
    if (!shared.recording || !shared.owner)
        return;
    shared.recording = false;
    shared.queue.clear();
    const QString cause = shared.file->fileName() + QStringLiteral(": ") + why;
    QMetaObject::invokeMethod(
        shared.owner.data(),
        [owner = shared.owner, cause] {
            if (owner)
                emit owner->failed(cause);
        },
        Qt::QueuedConnection);
}

bool ReadingsLog::open(const QString &path, const QStringList &about, QString *error)
{
    close();
    auto file = std::make_unique<QFile>(path);
    // Append: an earlier run's rows stay (a device, such as /dev/full, has none to keep).
    // Unbuffered: each write reaches the system at once.
    const QFileInfo info(path);
    const QIODevice::OpenMode append =
        info.exists() && !info.isFile() ? QIODevice::NotOpen : QIODevice::Append;
    if (!file->open(QIODevice::WriteOnly | append | QIODevice::Unbuffered)) {
        *error = path + QStringLiteral(": ") + file->errorString();
        return false;
    }
    QByteArray head;
    for (const QString &line : about)
        head += "# " + line.toUtf8() + '\n';
    head += QByteArray(kHeader) + '\n';
    if (file->write(head) != head.size()) {
        *error = path + QStringLiteral(": ") + file->errorString();
        return false;
    }
    file->moveToThread(nullptr); // the log's thread uses it from now on
    m_path = path;
    m_shared = std::make_shared<Shared>();
    m_shared->file = std::move(file);
    m_shared->recording = true;
    m_shared->startNs = now(Event::Open).steadyNs;
    m_shared->owner = this;
    std::thread([shared = m_shared] {
        std::unique_lock lock(shared->mutex);
        for (;;) {
            shared->wake.wait(lock, [&] { return shared->stopping || !shared->queue.empty(); });
            if (shared->queue.empty())
                break;
            std::deque<Row> rows;
            rows.swap(shared->queue);
            lock.unlock();
            QByteArray bytes;
            for (const Row &row : rows)
                bytes += format(row, shared->startNs);
            const QString why = write(*shared->file, bytes);
            lock.lock();
            if (!why.isNull())
                fail(*shared, why);
        }
        shared->file.reset();
        shared->finished = true;
        shared->done.notify_all();
    }).detach();
    return true;
}

void ReadingsLog::add(Row row)
{
    if (!m_shared)
        return;
    std::unique_lock lock(m_shared->mutex);
    if (!m_shared->recording)
        return;
    if (!m_shared->threaded) {
        // Written here and now, one write a row: a waking thread would cost the poll more
        // than the write itself, and the row is the system's before the tick ends.
        const qint64 start = now(Event::Read).steadyNs;
        if (const QString why = write(*m_shared->file, format(row, m_shared->startNs));
            !why.isNull())
            fail(*m_shared, why);
        m_shared->threaded = now(Event::Read).steadyNs - start > kSlowWriteNs;
        return;
    }
    if (m_shared->queue.size() >= kMaxQueued) {
        fail(*m_shared, QStringLiteral("the disk takes no data"));
        return;
    }
    m_shared->queue.push_back(std::move(row));
    lock.unlock();
    m_shared->wake.notify_one();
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
