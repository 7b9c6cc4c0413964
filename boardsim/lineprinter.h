#pragma once

// Lines for standard output, written by a thread of their own, so that whoever hands them over
// never waits for the reader: with nobody reading (a pager that has stopped, Ctrl-S in a
// terminal), what the queue has no room for is dropped, and the output says how many lines
// went once it moves again.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

class LinePrinter
{
public:
    explicit LinePrinter(int fd, std::size_t room = 4096);
    LinePrinter(const LinePrinter &) = delete;
    LinePrinter &operator=(const LinePrinter &) = delete;

    void print(std::string line); // one line, its newline added; never blocks on the output
    // Waits up to `ms` for what is queued to be written. The thread is never joined: it may
    // sit in a write that never returns, so a printer lives as long as the process.
    bool drain(int ms);

private:
    void run();

    const int m_fd;
    const std::size_t m_room;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::string> m_queue;
    std::size_t m_dropped = 0;
    bool m_writing = false;
};
