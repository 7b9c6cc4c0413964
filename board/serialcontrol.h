#pragma once

// The real serial communications control, on QSerialPort. The one file that knows Qt's port.
//
// Line settings are the control's stored ones, never set by the panel: 9600 baud, 8 data bits,
// no parity, 1 stop bit, no flow control. Ports are opened for exclusive use (lock file and
// the terminal's exclusive mode); input that arrived before the opening is discarded. Any
// error but a timeout closes the port at once and is reported once: to the caller inside an
// operation, through onLost otherwise. Timeouts are never failures of the port.

#include "commcontrol.h"

#include <QObject>
#include <QSerialPort>

namespace board {

class SerialControl : public QObject, public CommControl
{
    Q_OBJECT
public:
    explicit SerialControl(QString root = QStringLiteral("/"), QObject *parent = nullptr);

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
    void lose(QSerialPort::SerialPortError error);
    void checkOpen() const;

    QString m_root;
    QSerialPort m_port;
    qint16 m_number = 0;
    QString m_device;
    QString m_lostCause;
    int m_calls = 0; // operations under way: a failure inside one is thrown, not signalled
};

} // namespace board
