#pragma once

// The bound on a real terminal's close, for SerialControl.
//
// A real terminal's last close waits for the output still queued, up to the port's closing
// wait (30 s on a USB serial port), and nothing an unprivileged program may do discards that
// output first: the flushes leave a USB driver's transfers in flight, and the closing wait can
// be changed only by an administrator. The wait is interruptible, though: a signal to the
// closing thread ends it, and the close then goes on and discards what was queued.
//
// While a CloseBound lives, a helper thread interrupts the thread that made it from `afterMs`
// on, every few ms, each time only once the previous signal was taken: a close stuck in an
// uninterruptible step holds one pending signal, not thousands. The signal is a real-time one
// whose handler is this file's own (one nobody else had set, checked before every send); a
// handler that another library installed, before or while the bound sends, is never sent one.
// (One already on its way when that handler comes reaches it if the thread takes it before
// the bound ends: no program can take back a signal pending on another thread.) The handler
// does nothing and restarts what it meets, except the waits that never restart (a close,
// poll, nanosleep).
//
// Construction never throws. When no thread can be had, or no free real-time signal is left,
// the bound does nothing and the close is a plain one. On destruction the thread's signal mask
// is as it was before, and a signal of the bound still pending is taken back, never handed
// to a handler.

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <pthread.h>
#include <thread>

namespace board {

class CloseBound
{
public:
    explicit CloseBound(int afterMs) noexcept;
    ~CloseBound();
    CloseBound(const CloseBound &) = delete;
    CloseBound &operator=(const CloseBound &) = delete;

    // False when the bound could not be set up and the close runs unbounded.
    bool armed() const { return m_thread.joinable(); }

private:
    void interrupt(int afterMs);

    pthread_t m_target;
    int m_signal = 0;
    sigset_t m_mask;
    std::atomic<bool> m_taken{true}; // set by the handler; the next signal waits for it
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_done = false;
    std::thread m_thread;
};

} // namespace board
