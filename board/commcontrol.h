#pragma once

// The serial communications control as the board procedures see it. makeSerialControl gives
// the machine's real one (each platform has its own, chosen by the build); tests add scripted
// ones. Every operation that cannot be carried out throws PortError; the port is closed by
// then when it is lost, and stays open when only that operation was refused.
//
// portOpen       true exactly while the port is open.
// setPortOpen    true opens the port chosen by setCommPort, false closes it (never throws).
// setCommPort    chooses the port the next opening uses; a number naming no port is refused
//                and the number stays as it was. Only while the port is closed.
// output         hands the whole text to the system, in order, before returning.
// inBufferCount  received bytes waiting, at once.
// input          every received byte waiting, which then no longer waits.
// waitForInput   blocks, handling no events, until more bytes arrive (true) or the deadline
//                passes (false).
// portList       the current numbering: entry N-1 is the device of port N (empty: no port N).
// onLost         called when the port fails while nobody is inside an operation (an unplug
//                between two ticks); the port is closed by then.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace board {

class CommControl
{
public:
    virtual ~CommControl() = default;

    virtual bool portOpen() const = 0;
    virtual void setPortOpen(bool open) = 0;
    virtual qint16 commPort() const = 0;
    virtual void setCommPort(qint16 number) = 0;
    virtual void output(const QByteArray &text) = 0;
    virtual qint16 inBufferCount() = 0;
    virtual QByteArray input() = 0;
    virtual bool waitForInput(QDeadlineTimer deadline) = 0;
    virtual QStringList portList() const = 0;

    std::function<void(const QString &cause)> onLost;
};

// The control on this machine's serial ports.
std::unique_ptr<CommControl> makeSerialControl();

} // namespace board
