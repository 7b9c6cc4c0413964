#include "serialcontrol.h"

#include "failure.h"
#include "portlist.h"
#include "serialcontrol_bound.h"

#include <cerrno>
#include <climits>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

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
    // Qt reads between operations, and says so: only then is its buffer worth asking.
    connect(&m_port, &QIODevice::readyRead, this, [this] { m_qtRead = true; });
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
    m_fd = int(m_port.handle());
    m_lostCause.clear();
    m_port.clear(QSerialPort::Input); // what came before the opening was not asked for
    m_held.clear();
    m_qtRead = false;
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
    // Straight to the terminal, past QSerialPort's write buffer, whose write notifier would wake
    // the event loop twice for every command.
    InCall call(m_calls);
    checkOpen();
    // Set once the terminal has no room: most writes never wait.
    QDeadlineTimer deadline(QDeadlineTimer::Forever);
    const char *next = text.constData();
    qsizetype left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(m_fd, next, size_t(left));
        if (n > 0) {
            next += n;
            left -= n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && terminalGone()) {
            lose();
            checkOpen();
        }
        // No room (or a refusal on a terminal that is still there): wait for room, and try
        // again, until the bound.
        if (deadline.isForever())
            deadline.setRemainingTime(kWriteWaitMs);
        else if (deadline.hasExpired())
            break;
        pollfd room{m_fd, POLLOUT, 0};
        ::poll(&room, 1, int(deadline.remainingTime()));
    }
    if (left > 0) {
        closePort(0);
        m_lostCause = m_device + QStringLiteral(": the board takes no data");
    }
    checkOpen();
}

qint16 SerialControl::inBufferCount()
{
    checkOpen();
    const qint64 qtHolds = m_qtRead ? m_port.bytesAvailable() : 0;
    return qint16(qMin<qint64>(m_held.size() + qtHolds, 32767));
}

QByteArray SerialControl::input()
{
    checkOpen();
    takeWhatQtRead();
    return std::exchange(m_held, {});
}

void SerialControl::takeWhatQtRead()
{
    // What the event loop read since the last operation comes first.
    if (m_qtRead) {
        m_held += m_port.readAll();
        m_qtRead = false;
    }
}

bool SerialControl::waitForInput(QDeadlineTimer deadline)
{
    // Straight from the terminal into bytes of the control's own, past QSerialPort's read
    // buffer and its signals. What Qt read meanwhile, in the event loop, came first.
    InCall call(m_calls);
    checkOpen();
    takeWhatQtRead();
    do {
        const qint64 left = deadline.remainingTime(); // -1: no deadline
        pollfd ready{m_fd, POLLIN, 0};
        if (::poll(&ready, 1, int(qMin<qint64>(left, INT_MAX))) <= 0)
            continue; // the deadline, or a signal
        char bytes[4096];
        const ssize_t n = ::read(m_fd, bytes, sizeof bytes);
        if (n > 0) {
            if (m_held.isEmpty())
                m_held = QByteArray(bytes, n); // one allocation, most ticks the only one
            else
                m_held.append(bytes, n);
            return true;
        }
        // Nothing after all, or a hang-up: only the terminal itself says it is gone.
        if ((n == 0 || (errno != EAGAIN && errno != EINTR)) && terminalGone()) {
            lose();
            checkOpen();
        }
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
    pollfd state{m_fd, 0, 0};
    if (::poll(&state, 1, 0) == 1 && (state.revents & (POLLHUP | POLLERR | POLLNVAL)))
        return true;
    int waiting = 0;
    if (::ioctl(m_fd, FIONREAD, &waiting) != 0 &&
        (errno == EIO || errno == ENXIO || errno == ENODEV))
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
    m_held.clear();
    m_qtRead = false;
    if (!m_port.isOpen())
        return;
    const int fd = std::exchange(m_fd, -1);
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
    if (m_fd < 0) // closed with the port, by closePort alone
        throwNotOpen();
}

void SerialControl::throwNotOpen() const
{
    throw PortError(m_lostCause.isEmpty() ? QStringLiteral("port not open") : m_lostCause);
}

std::unique_ptr<CommControl> makeSerialControl()
{
    return std::make_unique<SerialControl>();
}

} // namespace board
