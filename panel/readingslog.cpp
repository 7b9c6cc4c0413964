#include "readingslog.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace panel {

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
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(wallMs);
    const int offset = local.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + (offset < 0 ? u'-' : u'+') +
           QStringLiteral("%1:%2")
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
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
    const auto number = [](int n) { return n < 0 ? QString() : QString::number(n); };
    const QStringList fields = {localTime(row.wallMs),
                                QString::number((row.steadyNs - startNs) / 1000000),
                                QString::fromLatin1(events[int(row.event)]),
                                csvField(row.port),
                                csvField(row.channel),
                                csvField(row.reading),
                                csvField(row.cause),
                                number(row.line),
                                number(row.level)};
    return fields.join(u',').toUtf8() + '\n';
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
            // A write cut short (the disk filled up meanwhile) is followed by one that says why.
            qint64 done = 0;
            for (qint64 n = 0; done < bytes.size(); done += n) {
                n = shared->file->write(bytes.constData() + done, bytes.size() - done);
                if (n <= 0)
                    break;
            }
            const bool written = done == bytes.size();
            const QString why = written ? QString() : shared->file->errorString();
            lock.lock();
            if (!written && shared->recording && shared->owner) {
                shared->recording = false;
                shared->queue.clear();
                const QString cause = shared->file->fileName() + QStringLiteral(": ") + why;
                QMetaObject::invokeMethod(
                    shared->owner.data(),
                    [owner = shared->owner, cause] {
                        if (owner)
                            emit owner->failed(cause);
                    },
                    Qt::QueuedConnection);
            }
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
    if (m_shared->queue.size() >= kMaxQueued) {
        m_shared->recording = false;
        m_shared->queue.clear();
        lock.unlock();
        emit failed(m_path + QStringLiteral(": the disk takes no data"));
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
