// What the control socket costs the polling thread: rows published at a tick's pace to no
// client, to 8 subscribed clients that read, and to those 8 and one that never reads (until
// its queue passes the bound and it is dropped). Per tick, on the publishing thread: the
// processor time of publish() itself, and of the whole period (publish and the event loop's
// writes to the clients), less nothing: the case without clients shows the loop's own.
// The clients read on a thread of their own.
//
//   control_broadcast [TICKS a case, default 4000] [PACE ms, default 2; a tick's is 50]

#include "controlserver.h"
#include "stats.h"
#include "tickrow.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using panel::ControlServer;

static int subscribed(const QString &name)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(name);
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        return -1;
    const char subscribe[] = "{\"cmd\":\"subscribe\"}\n";
    return ::write(fd, subscribe, sizeof subscribe - 1) == sizeof subscribe - 1 ? fd : -1;
}

struct Case
{
    std::vector<double> publish, period; // seconds of the thread's processor time
    long long linesRead = 0;
    int droppedAt = -1; // the tick at which the silent client was dropped
};

static Case run(int readers, bool silent, int ticks, int paceMs)
{
    QTemporaryDir dir;
    ControlServer server;
    QString error;
    if (!server.listen(dir.filePath(QStringLiteral("control")), &error)) {
        std::fprintf(stderr, "control_broadcast: %s\n", qPrintable(error));
        std::exit(1);
    }
    std::vector<int> fds;
    for (int i = 0; i < readers; ++i)
        fds.push_back(subscribed(server.name()));
    const int quiet = silent ? subscribed(server.name()) : -1;
    const int expected = readers + (silent ? 1 : 0);
    while (server.subscribers() < expected)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);

    std::atomic<bool> stop{false};
    std::atomic<long long> lines{0};
    std::thread reading([&] {
        std::vector<pollfd> polls;
        for (int fd : fds)
            polls.push_back({fd, POLLIN, 0});
        char bytes[65536];
        while (!stop) {
            if (::poll(polls.data(), polls.size(), 100) <= 0)
                continue;
            for (const pollfd &p : polls) {
                if (!(p.revents & POLLIN))
                    continue;
                const ssize_t n = ::read(p.fd, bytes, sizeof bytes);
                for (ssize_t i = 0; i < n; ++i)
                    lines += bytes[i] == '\n';
            }
        }
    });

    Case c;
    int tick = 0;
    double last = seconds(CLOCK_THREAD_CPUTIME_ID);
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const double start = seconds(CLOCK_THREAD_CPUTIME_ID);
        if (tick > 0)
            c.period.push_back(start - last);
        last = start;
        if (tick == ticks) {
            timer.stop();
            QCoreApplication::quit();
            return;
        }
        server.publish(tickRow(tick)); // making the row counted too, as the log's bench does
        c.publish.push_back(seconds(CLOCK_THREAD_CPUTIME_ID) - start);
        if (silent && c.droppedAt < 0 && server.subscribers() < expected)
            c.droppedAt = tick;
        ++tick;
    });
    timer.start(paceMs);
    QCoreApplication::exec();
    // What is still queued reaches the readers.
    const long long want = (long long)readers * (ticks + 1); // the subscribe replies too
    for (int i = 0; i < 500 && lines < want; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    stop = true;
    reading.join();
    c.linesRead = lines;
    for (int fd : fds)
        ::close(fd);
    if (quiet >= 0)
        ::close(quiet);
    return c;
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int ticks = argc > 1 ? std::atoi(argv[1]) : 4000;
    const int pace = std::max(1, argc > 2 ? std::atoi(argv[2]) : 2);
    std::printf("%d ticks a case, one every %d ms\n\n", ticks, pace);
    header("a tick, on the publishing thread");
    const struct
    {
        const char *name;
        int readers;
        bool silent;
    } cases[] = {
        {"no client", 0, false}, {"8 readers", 8, false}, {"8 readers + 1 silent", 8, true}};
    for (const auto &k : cases) {
        const Case c = run(k.readers, k.silent, ticks, pace);
        const std::string name = k.name;
        row((name + ": publish").c_str(), spread(c.publish), "us", 1e6);
        row((name + ": whole period").c_str(), spread(c.period), "us", 1e6);
        if (k.silent && c.droppedAt >= 0) {
            // Before the drop the silent client's queue fills; after it, 8 readers again.
            const std::vector<double> before(c.period.begin(), c.period.begin() + c.droppedAt);
            const std::vector<double> after(c.period.begin() + c.droppedAt, c.period.end());
            if (!before.empty())
                row("  before the silent one's drop", spread(before), "us", 1e6);
            if (after.size() > 1)
                row("  after it", spread(after), "us", 1e6);
        }
        if (k.readers > 0 && c.linesRead != (long long)k.readers * (ticks + 1))
            std::printf("%s: the readers got %lld lines of %lld\n", k.name, c.linesRead,
                        (long long)k.readers * (ticks + 1));
        if (k.silent && c.droppedAt >= 0)
            std::printf("the silent client dropped at tick %d\n", c.droppedAt);
        else if (k.silent)
            std::printf("the silent client not dropped in %d ticks (its queue still filling)\n",
                        ticks);
    }
    return 0;
}
