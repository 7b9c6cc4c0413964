#pragma once

// The real serial communications control on Windows, on the Win32 communications API. The one
// file that knows Windows' ports. Port N is COMN (\\.\COMN), with no numbering of its own.
//
// Line settings are the control's stored ones, never set by the panel: 9600 baud, 8 data bits,
// no parity, 1 stop bit, no flow control (DTR and RTS raised, as a Linux opening does). Ports
// are opened for exclusive use (share mode 0); input that arrived before the opening is
// discarded. Any failure of an open port closes it at once and is thrown to the caller, whose
// operation it was. Timeouts are never failures of the port. A write has the write timeout
// as its bound: bytes still not taken then mean "the board takes no data".
//
// The wait rests on one documented behaviour: a blocking ReadFile of one byte whose total
// timeout is the time left returns as soon as a byte is in, or with none when the time is up
// (or ERROR_TIMEOUT, as Wine says it). That byte is held here and counted and read first.
// The port is only touched inside operations, so onLost is never called: the poll makes one
// every tick while the port is open, and an unplug reaches the caller there.
// portList is the COM ports of the registry's HARDWARE\DEVICEMAP\SERIALCOMM, entry N-1 being
// "COMN" and empty where the system knows no COMN.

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

private:
    void open();
    void close();
    [[noreturn]] void lose(unsigned long error);
    [[noreturn]] void lose(const QString &cause);
    void checkOpen() const;
    void setReadTimeout(unsigned long totalMs);
    unsigned long systemCount();

    std::shared_ptr<Win32> m_api;
    void *m_handle = nullptr; // a HANDLE; no <windows.h> in the header
    qint16 m_number = 0;
    QString m_lostCause;
    QByteArray m_held; // bytes the wait took from the system, not yet handed out
};

} // namespace board
