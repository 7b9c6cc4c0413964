#pragma once

// The real serial communications control, on QSerialPort. The one file that knows Qt's port.
// QSerialPort opens, sets up and closes the port, and reads what comes between operations;
// writes and waits go straight to its descriptor, so that a tick wakes the event loop no more
// than the timer does. A write waits for room for at most 200 ms: a board that has not taken
// the bytes by then "takes no data", and the port is closed.
//
// Line settings are the control's stored ones, never set by the panel: 9600 baud, 8 data bits,
// no parity, 1 stop bit, no flow control. Ports are opened for exclusive use (lock file and
// the terminal's exclusive mode); input that arrived before the opening is discarded. The port
// is lost only when the terminal itself says so (a hang-up, EIO, ENXIO or ENODEV, or its node
// gone): then it is closed at once and the loss is reported once, to the caller inside an
// operation, through onLost otherwise. Any other error Qt signals (a timeout, a read that found
// nothing, a write that would block) is cleared and the operation goes on.
//
// A close never waits on the window's thread for output the board does not take: it discards
// output still queued after the port was lost or found taking no data at once, and at unload
// (or destruction), while the board still took the last write in time, after letting it drain
// for at most a short bound.

#include "commcontrol.h"

#include <QObject>
#include <QSerialPort>

namespace board {

class SerialControl : public QObject, public CommControl
{
    Q_OBJECT
public:
    explicit SerialControl(QString root = QStringLiteral("/"), QObject *parent = nullptr);
    ~SerialControl() override;

    bool portOpen() const override;
    void setPortOpen(bool open) override;
    qint16 commPort() const override;
    void setCommPort(qint16 number) override;
    void output(const QByteArray &text) override;
    qint16 inBufferCount() override;
    QByteArray input() override;
    bool waitForInput(QDeadlineTimer deadline) override;
    QStringList portList() const override;

private:
    void open();
    bool terminalGone() const;
    void lose();
    void closePort(int drainMs);
    void checkOpen() const;
    void takeWhatQtRead();
    [[noreturn]] void throwNotOpen() const;

    QString m_root;
    QSerialPort m_port;
    int m_fd = -1; // the open port's descriptor, for the calls made straight to it
    qint16 m_number = 0;
    QString m_device;
    QString m_lostCause;
    QByteArray m_held;     // bytes the wait read, not yet handed out
    int m_calls = 0;       // operations under way: a failure inside one is thrown, not signalled
    bool m_qtRead = false; // Qt has read bytes into its buffer since they were last taken
};

} // namespace board
