// What handing a row to another thread costs, against writing it at once: a loop that sleeps a
// pace and then writes a row of the readings log's size, in four ways, interleaved round by
// round: no row (the loop alone), the row written by the loop itself, the row handed to a
// writer thread placed where the system likes, and the row handed to one kept on the loop's
// processor (as the readings log keeps its thread, panel/processor.h). Per row: the processor
// time of the whole process, less the loop's own.
//
//   thread_wake [ROWS a round, default 300] [ROUNDS, default 5] [PACE us, default 20000] [FOLDER]

#include "processor.h"
#include "stats.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

const std::string kRow = "2027-01-03T19:55:40.536+00:00,70,read,/dev/ttyACM0 (port 1),0,512,,3,1\n";

enum class Way { None, Direct, Thread, Beside };

// A writer thread woken only when its queue was empty, as the readings log's.
class Writer
{
public:
    Writer(int fd, bool beside) : m_fd(fd), m_thread([this, beside] { run(beside); }) {}
    ~Writer()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }
    void add(const std::string &row)
    {
        m_processor.store(panel::currentProcessor(), std::memory_order_relaxed);
        std::unique_lock lock(m_mutex);
        const bool waiting = m_queue.empty();
        m_queue.push_back(row);
        lock.unlock();
        if (waiting)
            m_wake.notify_one();
    }

private:
    void run(bool beside)
    {
        int kept = -1;
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (const int there = m_processor.load(std::memory_order_relaxed);
                beside && there != kept) {
                panel::keepToProcessor(there);
                kept = there;
            }
            m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
            if (m_queue.empty())
                return;
            std::deque<std::string> rows;
            rows.swap(m_queue);
            lock.unlock();
            for (const std::string &row : rows)
                [[maybe_unused]] const ssize_t n = ::write(m_fd, row.data(), row.size());
            lock.lock();
        }
    }

    int m_fd;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::string> m_queue;
    bool m_stop = false;
    std::atomic<int> m_processor{-1};
    std::thread m_thread;
};

double perRow(Way way, int fd, int rows, long paceUs)
{
    std::unique_ptr<Writer> writer;
    if (way == Way::Thread || way == Way::Beside)
        writer = std::make_unique<Writer>(fd, way == Way::Beside);
    const double start = seconds(CLOCK_PROCESS_CPUTIME_ID);
    for (int i = 0; i < rows; ++i) {
        const timespec pace{0, paceUs * 1000};
        nanosleep(&pace, nullptr);
        if (way == Way::Direct) [[maybe_unused]]
            const ssize_t n = ::write(fd, kRow.data(), kRow.size());
        else if (writer)
            writer->add(kRow);
    }
    writer.reset(); // its rows written: all paid for
    return (seconds(CLOCK_PROCESS_CPUTIME_ID) - start) / rows;
}

} // namespace

int main(int argc, char *argv[])
{
    const int rows = argc > 1 ? std::atoi(argv[1]) : 300;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    const long pace = argc > 3 ? std::atol(argv[3]) : 20000;
    const std::string folder = argc > 4 ? argv[4] : "/tmp";
    const std::string path = folder + "/thread_wake-" + std::to_string(getpid()) + ".csv";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::perror(path.c_str());
        return 1;
    }
    std::vector<double> direct, thread, beside;
    for (int round = 0; round < rounds; ++round) {
        const double bare = perRow(Way::None, fd, rows, pace);
        direct.push_back(perRow(Way::Direct, fd, rows, pace) - bare);
        thread.push_back(perRow(Way::Thread, fd, rows, pace) - bare);
        beside.push_back(perRow(Way::Beside, fd, rows, pace) - bare);
    }
    ::close(fd);
    ::unlink(path.c_str());
    std::printf("%d rounds of %d rows, one every %ld us, to %s\n\n", rounds, rows, pace,
                folder.c_str());
    header("a row, processor time, all threads");
    row("written by the loop itself", spread(direct), "us", 1e6);
    row("handed to a thread", spread(thread), "us", 1e6);
    row("handed to a thread beside it", spread(beside), "us", 1e6);
    return 0;
}
