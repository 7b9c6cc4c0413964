/*
 * Hands lines from callers to a detached thread through a bounded queue, so that a stalled output
 * holds up that thread alone. print() queues a line or counts it as dropped, under the mutex;
 * run() takes the whole queue at once and writes it with the mutex released. drain() waits until
 * nothing is queued, counted or being written.
 */
#include "lineprinter.h"

#include <cerrno>
#include <chrono>
#include <thread>
#include <unistd.h>

LinePrinter::LinePrinter(int fd, std::size_t room) : m_fd(fd), m_room(room)
{
    std::thread([this] { run(); }).detach();
}

void LinePrinter::print(std::string line)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_queue.size() >= m_room) {
            ++m_dropped;
            return;
        }
        line += '\n';
        m_queue.push_back(std::move(line));
    }
    // drain() waits on the same condition, so notify_one could wake it instead of run() and leave
    // the line unwritten.
    m_changed.notify_all();
}

bool LinePrinter::drain(int ms)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(ms),
                              [this] { return m_queue.empty() && m_dropped == 0 && !m_writing; });
}

void LinePrinter::run()
{
    for (;;) {
        std::string text;
        {
            std::unique_lock lock(m_mutex);
            m_writing = false;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return !m_queue.empty() || m_dropped > 0; });
            // The dropped lines came after those still queued: the count follows them.
            for (; !m_queue.empty(); m_queue.pop_front())
                text += m_queue.front();
            if (m_dropped > 0) {
                text += '(';
                text += std::to_string(m_dropped);
                text += " lines not printed: the output was not being read)\n";
            }
            m_dropped = 0;
            // Set before the mutex is released: the queue is already empty, and drain() would
            // otherwise return before the text is written.
            m_writing = true;
        }
        for (std::size_t done = 0; done < text.size();) {
            const ssize_t n = ::write(m_fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break; // the output is gone: what it would have said is lost with it
            done += std::size_t(n);
        }
    }
}
