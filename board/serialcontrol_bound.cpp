#include "serialcontrol_bound.h"

#include <chrono>
#include <unistd.h>

namespace board {

// How often the closing thread is interrupted once the drain is given up.
static constexpr auto kInterruptEvery = std::chrono::milliseconds(2);

namespace {
// Marks the signal taken, for the bound that queued it (its flag comes with the signal).
void onInterrupt(int, siginfo_t *info, void *)
{
    if (info && info->si_code == SI_QUEUE && info->si_pid == ::getpid() && info->si_value.sival_ptr)
        static_cast<std::atomic<bool> *>(info->si_value.sival_ptr)->store(true);
}

bool ours(int signal)
{
    struct sigaction current
    {
    };
    return sigaction(signal, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) &&
           current.sa_sigaction == onInterrupt;
}

// The real-time signal whose handler is ours: the one taken before while it still is, else
// the highest that nobody has set (libraries that use one tend to start from the lowest).
// 0 when every one is in use.
int chooseSignal()
{
    static std::mutex choosing;
    static int chosen = 0;
    const std::lock_guard lock(choosing);
    if (chosen != 0 && ours(chosen))
        return chosen;
    chosen = 0;
    for (int signal = SIGRTMAX; signal >= SIGRTMIN; --signal) {
        struct sigaction current
        {
        };
        if (sigaction(signal, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) ||
            current.sa_handler != SIG_DFL)
            continue;
        struct sigaction action
        {
        };
        action.sa_sigaction = onInterrupt;
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&action.sa_mask);
        if (sigaction(signal, &action, nullptr) == 0) {
            chosen = signal;
            break;
        }
    }
    return chosen;
}
} // namespace

CloseBound::CloseBound(int afterMs) noexcept : m_target(pthread_self())
{
    sigemptyset(&m_mask);
    m_signal = chooseSignal();
    if (m_signal == 0)
        return;
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, m_signal);
    pthread_sigmask(SIG_UNBLOCK, &unblock, &m_mask);
    try {
        m_thread = std::thread([this, afterMs] { interrupt(afterMs); });
    } catch (const std::exception &) {
        // No thread to be had (EAGAIN, or no memory for it): the close goes on unbounded.
        pthread_sigmask(SIG_SETMASK, &m_mask, nullptr);
    }
}

CloseBound::~CloseBound()
{
    if (!m_thread.joinable())
        return;
    {
        const std::lock_guard lock(m_mutex);
        m_done = true;
    }
    m_changed.notify_all();
    m_thread.join();
    // Every signal sent is queued by now. One still pending (the thread could not take it) is
    // taken back with the signal blocked, whatever the caller's mask: restoring a mask that
    // lets it through would hand it to whichever handler is there by then, perhaps another's.
    sigset_t mine;
    sigemptyset(&mine);
    sigaddset(&mine, m_signal);
    pthread_sigmask(SIG_BLOCK, &mine, nullptr);
    const timespec none{0, 0};
    while (sigtimedwait(&mine, nullptr, &none) == m_signal) {
    }
    pthread_sigmask(SIG_SETMASK, &m_mask, nullptr);
}

void CloseBound::interrupt(int afterMs)
{
    std::unique_lock lock(m_mutex);
    auto pause = std::chrono::milliseconds(afterMs);
    while (!m_changed.wait_for(lock, pause, [this] { return m_done; })) {
        pause = kInterruptEvery;
        if (!m_taken.load())
            continue; // still pending: the close is in a step that no signal ends
        if (!ours(m_signal))
            break; // someone else's handler now: it gets none of ours
        m_taken.store(false);
        sigval flag{};
        flag.sival_ptr = &m_taken;
        if (pthread_sigqueue(m_target, m_signal, flag) != 0)
            m_taken.store(true); // the queue is full (RLIMIT_SIGPENDING): try again
    }
    m_changed.wait(lock, [this] { return m_done; });
}

} // namespace board
