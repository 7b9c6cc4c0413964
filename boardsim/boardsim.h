#pragma once

// A board on a pseudo-terminal, or on an existing serial device (a USB gadget's port, a second
// serial port wired to the panel's), for tests and for trying the panel without a board.
//
// It answers "adc_get N" with a 14-byte reply, "ADCd:VALUE\r\n" padded with blanks to a final
// ">", d being the channel's last digit; never answers "bit_set" unless told to; records every
// byte it receives. Its own thread serves the master side, so it answers while the panel's
// thread blocks. Misbehaviours apply to the next `count` replies (or all, when count < 0), then
// it behaves again. On a device, the line is raw 9600 8N1; when its side is hung up (an
// unplug), it waits for the device to come back and opens it again.

#include <QByteArray>
#include <QList>
#include <QString>
#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class BoardSim
{
    using Clock = std::chrono::steady_clock;

public:
    enum class Mode {
        Normal,  // reply at once
        Late,    // reply after `param` ms
        Paced,   // reply after the wire time of command and reply at 9600 baud
        Trickle, // reply one byte every `param` ms
        NoValue, // reply of 14 bytes without a value field
        Short,   // the first `param` bytes (at most 9) of the reply
        Silent,  // no reply
    };

    BoardSim();
    explicit BoardSim(const QString &device); // throws std::runtime_error when it cannot open
    ~BoardSim();
    BoardSim(const BoardSim &) = delete;
    BoardSim &operator=(const BoardSim &) = delete;

    QString slavePath() const; // the panel's side (the device itself); another after replug()
    bool onDevice() const { return !m_device.isEmpty(); }

    void setValue(int channel, int value);
    // Where each reply's value comes from instead, when given: asked with the channel and the
    // value set for it, on the simulator's thread as it answers (a log played back).
    void setValueSource(std::function<int(int channel, int value)> source);
    void setMode(Mode mode, int param = 0, int count = -1);
    void setAnswerBitSet(bool answer); // answer "bit_set" with "OK\r\n", as no board should
    void sendUnasked(const QByteArray &bytes, int afterMs = 0);
    void hangUp(int afterMs = 0); // closes the master side, as an unplug does (pseudo-terminal)
    // After a hang-up, plays the board on a new pseudo-terminal, as a board plugged back in;
    // false while it is still plugged in, or on a device.
    bool replug();
    // Stops reading its side, as a board whose firmware hung: the panel's output piles up.
    void setReading(bool reading);
    // Unasked text at about bytesPerSecond for `ms`, in small chunks between the replies, as
    // firmware left in a debug mode sends it. What the terminal has no room for is dropped.
    void flood(int bytesPerSecond, int ms);

    QByteArray received() const;
    QList<QByteArray> commands() const; // received lines, carriage returns cut off
    // Calls `heard` with each command received so far, then with each one as it arrives, on
    // the simulator's thread, before it answers; so a log kept with it trails the wire by no
    // more than the write.
    void onCommand(std::function<void(const QByteArray &)> heard);
    // Bytes sent to the panel's side that it has not read yet (on a pseudo-terminal; 0 on a
    // device).
    int unread() const;
    int replies() const { return m_replies; }

    static QByteArray reply(int channel, int value);

private:
    struct Pending
    {
        Clock::time_point due;
        QByteArray bytes;
        bool hangUp = false;
    };
    void schedule(Pending pending);
    void insertPending(Pending pending);
    void closeMaster();
    void serve();
    int floodDue(Clock::time_point now);
    void answer(const QByteArray &command);
    void writeMaster(const QByteArray &bytes);
    bool openDevice();
    void openTerminal();

    QString m_device;
    Clock::time_point m_reopenAt;
    bool m_reading = true;

    int m_master = -1;
    int m_slave = -1; // held open so the master never reads as hung up between openings
    int m_wake[2] = {-1, -1};
    QString m_slavePath;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::array<int, 256> m_values{};
    std::function<int(int, int)> m_source;
    Mode m_mode = Mode::Normal;
    int m_param = 0;
    int m_count = -1;
    bool m_answerBitSet = false;
    QByteArray m_received;
    QByteArray m_partial;
    QList<QByteArray> m_commands;
    std::function<void(const QByteArray &)> m_heard;
    QList<Pending> m_pending;
    Clock::time_point m_floodNext;
    Clock::time_point m_floodUntil;
    int m_floodChunk = 0;
    std::atomic<int> m_replies{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
