#pragma once

// The real serial communications control on Windows, on the Win32 communications API. The one
// file that knows Windows' ports. Port N is COMN (\\.\COMN), with no numbering of its own.
//
// Line settings are the control's stored ones, never set by the panel: 9600 baud, 8 data bits,
// no parity, 1 stop bit, no flow control (DTR and RTS raised, as a Linux opening does). Ports
// are opened for exclusive use (share mode 0); input that arrived before the opening is
// discarded. COM1 to COM4096 can be chosen, every number Windows can give a port.
//
// Every call made while the port is open ends within its bound, on what drivers are
// documented to do: a count or a read
// at once (ClearCommError; a read of exactly the bytes counted, with timeouts that return at
// once); a wait by its deadline (a read of one byte whose total timeout is the time left); a
// write within the write bound, its own timeout, by which the driver must also have sent the
// bytes on (its output queue empty): bytes still not taken then mean "the board takes no
// data", and the port is given up, its queued output dropped. Nothing waits on a flush.
// Not bounded here: the opening itself (CreateFile on a Bluetooth COM port waits for the
// connection) and SetCommState, which some drivers carry out on the device before returning.
//
// The port is given up when the device is gone: a call failing with one of the codes
// Windows' USB serial drivers give after a surprise removal (or Wine's hang-up) closes it and
// reports "the port is gone" once, to the caller whose operation it was. Any other refusal
// fails only that operation, with the system's words, and leaves the port open; timeouts are
// never failures. But a driver may answer an unplug with a code of its own: a port whose
// calls are refused kRefusalsToGiveUp times in a row (no byte received between, and no
// refusal more than kRefusalGapMs after the one before) is given up as well, with the last
// refusal's words and "the port kept failing". The port is only touched inside operations, so
// onLost is never called: the poll makes one every tick while the port is open, and an unplug
// reaches the caller there.
// portList is the COM ports of the registry's HARDWARE\DEVICEMAP\SERIALCOMM and those with a DOS
// device name (which is what an opening takes: some virtual-port drivers make no registry entry),
// entry N-1 being "COMN" and empty where the system knows no COMN; a registry value whose name or
// data does not fit is passed over, and any other error ends the walk.
//
// Every Win32 call goes through a Win32 (win32.h), the system's unless one is given.

#include "commcontrol.h"

#include <memory>

namespace board {

class Win32;

class WinControl : public CommControl
{
public:
    // Without calls of its own, the control makes the system's.
    explicit WinControl(std::shared_ptr<Win32> api = nullptr);
    ~WinControl() override;
    WinControl(const WinControl &) = delete;
    WinControl &operator=(const WinControl &) = delete;

    bool portOpen() const override;
    void setPortOpen(bool open) override;
    qint16 commPort() const override;
    void setCommPort(qint16 number) override;
    void output(const QByteArray &text) override;
    qint16 inBufferCount() override;
    QByteArray input() override;
    bool waitForInput(QDeadlineTimer deadline) override;
    QStringList portList() const override;

    // The cause shown when opening a port fails with this system error.
    static QString openFailure(unsigned long error);

    // Refusals in a row that give the port up: at the panel's 50 ms ticks, each failing at its
    // first call, about a second of nothing but failures. Counted, not timed, so that a loaded
    // machine whose ticks come late does not give a port up after fewer chances.
    static constexpr int kRefusalsToGiveUp = 20;
    // A refusal this long after the one before starts the count afresh: refusals now and then
    // on a port that is otherwise quiet are not a port that keeps failing.
    static constexpr unsigned kRefusalGapMs = 1000;

private:
    void open();
    void close();
    [[noreturn]] void fail(unsigned long error);
    [[noreturn]] void takesNoData();
    [[noreturn]] void lose(const QString &cause);
    void checkOpen() const;
    void setReadTimeout(unsigned long totalMs);
    unsigned long systemCount();

    std::shared_ptr<Win32> m_api;
    void *m_handle = nullptr; // a HANDLE; no <windows.h> in the header
    qint16 m_number = 0;
    QString m_lostCause;
    QByteArray m_held;                 // bytes the wait took from the system, not yet handed out
    unsigned long m_readTimeoutMs = 0; // the read timeout the port has now
    int m_refusals = 0;                // refused calls in a row
    unsigned long long m_lastRefusal = 0;
};

} // namespace board
