#include "serialcontrol.h"

#include "failure.h"
#include "portlist.h"
#include "serialcontrol_bound.h"

#include <cerrno>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace board {

using common::PortError;

// Longest a write may wait for the system to take its bytes: only a board that has stopped
// reading fills the terminal's buffer, and the window must not hang on it for more than this.
static constexpr int kWriteWaitMs = 200;
// Longest a close at unload lets queued output drain: the port is still open then only when
// the board took the last write in time, so it may be reading still (a board that lags). The
// last tick's two commands at 2400 baud.
static constexpr int kCloseDrainMs = 100;

namespace {
// Marks the control as inside an operation, so that a failure there is thrown to the caller.
struct InCall
{
    explicit InCall(int &counter) : calls(counter) { ++calls; }
    ~InCall() { --calls; }
    int &calls;
};

} // namespace

SerialControl::SerialControl(QString root, QObject *parent)
    : QObject(parent), m_root(std::move(root))
{
    m_port.setBaudRate(QSerialPort::Baud9600);
    m_port.setDataBits(QSerialPort::Data8);
    m_port.setParity(QSerialPort::NoParity);
    m_port.setStopBits(QSerialPort::OneStop);
    m_port.setFlowControl(QSerialPort::NoFlowControl);
    connect(&m_port, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError e) {
        if (e == QSerialPort::NoError || e == QSerialPort::TimeoutError || !m_port.isOpen())
            return;
        if (!terminalGone()) {
            // Qt 6.4 reports a read that found nothing (another read emptied the buffer
            // first) or a write that would block as an error with a stale errno: the port is
            // fine, and the exchange goes on.
            m_port.clearError();
            return;
        }
        lose();
        if (m_calls == 0 && onLost)
            onLost(m_lostCause);
    });
}

SerialControl::~SerialControl()
{
    closePort(kCloseDrainMs);
}

bool SerialControl::portOpen() const
{
    return m_port.isOpen();
}

void SerialControl::setPortOpen(bool open)
{
    if (!open) {
        closePort(kCloseDrainMs);
        return;
    }
    if (!m_port.isOpen())
        this->open();
}

void SerialControl::open()
{
    if (m_device.isEmpty())
        throw PortError(QStringLiteral("no serial port %1").arg(m_number));
    InCall call(m_calls);
    m_port.setPortName(m_device);
    if (!m_port.open(QIODevice::ReadWrite)) {
        const auto error = m_port.error();
        const QByteArray path = m_device.toLocal8Bit();
        QString cause = m_port.errorString();
        if (error == QSerialPort::DeviceNotFoundError)
            cause = QStringLiteral("no such device");
        else if (::access(path.constData(), R_OK | W_OK) != 0)
            cause = QStringLiteral("permission denied (is the user in the dialout group?)");
        else if (error == QSerialPort::PermissionError)
            cause = QStringLiteral("port in use by another program");
        m_port.clearError();
        throw PortError(m_device + QStringLiteral(": ") + cause);
    }
    m_lostCause.clear();
    m_port.clear(QSerialPort::Input); // what came before the opening was not asked for
}

qint16 SerialControl::commPort() const
{
    return m_number;
}

void SerialControl::setCommPort(qint16 number)
{
    const QStringList ports = portList();
    if (number < 1 || number > ports.size()) {
        throw PortError(ports.isEmpty() ? QStringLiteral("no serial port found")
                                        : QStringLiteral("no serial port %1").arg(number));
    }
    m_number = number;
    m_device = ports[number - 1];
}

void SerialControl::output(const QByteArray &text)
{
    InCall call(m_calls);
    checkOpen();
    m_port.write(text); // a failed write closes the port through errorOccurred
    m_port.flush();
    const QDeadlineTimer deadline(kWriteWaitMs);
    while (m_port.isOpen() && m_port.bytesToWrite() > 0 && !deadline.hasExpired())
        m_port.waitForBytesWritten(int(deadline.remainingTime()));
    if (m_port.isOpen() && m_port.bytesToWrite() > 0) {
        closePort(0);
        m_lostCause = m_device + QStringLiteral(": the board takes no data");
    }
    checkOpen();
}

qint16 SerialControl::inBufferCount()
{
    checkOpen();
    return qint16(qMin<qint64>(m_port.bytesAvailable(), 32767));
}

QByteArray SerialControl::input()
{
    checkOpen();
    return m_port.readAll();
}

bool SerialControl::waitForInput(QDeadlineTimer deadline)
{
    InCall call(m_calls);
    checkOpen();
    const qint64 before = m_port.bytesAvailable();
    do {
        const bool arrived = m_port.waitForReadyRead(int(deadline.remainingTime()));
        checkOpen();
        if (arrived || m_port.bytesAvailable() > before)
            return true;
        m_port.clearError(); // a timeout, or a read that found nothing: not a failure
    } while (!deadline.hasExpired());
    return false;
}

QStringList SerialControl::portList() const
{
    return serialPortList(m_root);
}

bool SerialControl::terminalGone() const
{
    // Only the terminal itself is believed: a hang-up on its descriptor, an error that only a
    // dead terminal gives, or its device node gone. Qt's error codes carry stale errnos.
    const int fd = int(m_port.handle());
    pollfd state{fd, 0, 0};
    if (::poll(&state, 1, 0) == 1 && (state.revents & (POLLHUP | POLLERR | POLLNVAL)))
        return true;
    int waiting = 0;
    if (::ioctl(fd, FIONREAD, &waiting) != 0 && (errno == EIO || errno == ENXIO || errno == ENODEV))
        return true;
    struct stat node
    {
    };
    return ::stat(m_device.toLocal8Bit().constData(), &node) != 0 && errno == ENOENT;
}

void SerialControl::lose()
{
    m_lostCause = m_device + QStringLiteral(": the port is gone (board unplugged?)");
    closePort(0);
    m_port.clearError();
}

void SerialControl::closePort(int drainMs)
{
    if (!m_port.isOpen())
        return;
    const int fd = int(m_port.handle());
    int queued = 0;
    if (::ioctl(fd, TIOCOUTQ, &queued) != 0 || queued <= 0) {
        m_port.close(); // nothing the close would wait for
        return;
    }
    // Room to write says nothing here: cdc_acm reports none while a single command is in
    // flight. The caller knows whether the board still took data.
    const CloseBound bound(drainMs);
    m_port.close();
}

void SerialControl::checkOpen() const
{
    if (!m_port.isOpen())
        throw PortError(m_lostCause.isEmpty() ? QStringLiteral("port not open") : m_lostCause);
}

std::unique_ptr<CommControl> makeSerialControl()
{
    return std::make_unique<SerialControl>();
}

} // namespace board
