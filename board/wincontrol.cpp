#include "wincontrol.h"

#include "failure.h"
#include "win32.h"

#include <windows.h>

#include <cwchar>
#include <set>
#include <vector>

namespace board {

using common::PortError;

// Longest a write may wait for the driver to take its bytes: only a board that has stopped
// reading holds them back, and the window must not hang on it for more than this.
static constexpr DWORD kWriteWaitMs = 200;
// Windows' COM port database gives out COM1 to COM4096.
static constexpr qint16 kLastPort = 4096;
// ERROR_NO_SUCH_DEVICE, which MinGW's headers lack.
static constexpr DWORD kNoSuchDevice = 433;
// More values than any registry key of ports holds: a walk that never ends stops here.
static constexpr DWORD kMaxRegistryValues = 65536;
// The DOS device names are read into this many characters at first, doubled while they do not
// fit, up to the last (a system has a few thousand characters of them).
static constexpr DWORD kDosNamesChars = 16384;
static constexpr DWORD kMaxDosNamesChars = 1 << 22;

static QString portName(qint16 number)
{
    return QStringLiteral("COM%1").arg(number);
}

// N of a name COMN that Windows can give, else 0.
static qint16 comNumber(const QString &name)
{
    bool number = false;
    const int n = name.mid(3).toInt(&number);
    return name.startsWith(u"COM", Qt::CaseInsensitive) && number && n >= 1 && n <= kLastPort
               ? qint16(n)
               : 0;
}

static QString systemMessage(DWORD error)
{
    wchar_t *text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    const QString message = QString::fromWCharArray(text, int(length)).trimmed();
    LocalFree(text);
    return QStringLiteral("error %1").arg(error) +
           (message.isEmpty() ? QString() : QStringLiteral(": ") + message);
}

// 0: a read returns at once with what is waiting; otherwise it waits up to totalMs for its
// bytes. Writes always have kWriteWaitMs.
static COMMTIMEOUTS timeouts(DWORD totalMs)
{
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = totalMs == 0 ? MAXDWORD : 0;
    t.ReadTotalTimeoutMultiplier = 0;
    t.ReadTotalTimeoutConstant = totalMs;
    t.WriteTotalTimeoutMultiplier = 0;
    t.WriteTotalTimeoutConstant = kWriteWaitMs;
    return t;
}

// A timed-out transfer succeeds with fewer bytes; Wine fails it with ERROR_TIMEOUT instead,
// and some drivers with ERROR_SEM_TIMEOUT.
static bool isTimeout(DWORD error)
{
    return error == ERROR_TIMEOUT || error == ERROR_SEM_TIMEOUT;
}

// What a port gives once its device has gone: what Windows' USB serial drivers answer after a
// surprise removal, and Wine's hang-up of a pseudo-terminal (not ready when counting, broken
// pipe when reading). Nothing else closes the port.
static bool isGone(DWORD error)
{
    switch (error) {
    case ERROR_BROKEN_PIPE:
    case ERROR_NOT_READY:
    case ERROR_DEVICE_REMOVED:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_BAD_COMMAND:
    case ERROR_GEN_FAILURE:
    case ERROR_ACCESS_DENIED:
    case ERROR_OPERATION_ABORTED:
    case ERROR_INVALID_HANDLE:
    case kNoSuchDevice:
        return true;
    default:
        return false;
    }
}

QString WinControl::openFailure(unsigned long error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return QStringLiteral("no such port");
    case ERROR_ACCESS_DENIED: // what Windows answers for a port that another program holds
    case ERROR_SHARING_VIOLATION:
        return QStringLiteral("port in use by another program");
    default:
        return systemMessage(error);
    }
}

WinControl::~WinControl()
{
    close();
}

bool WinControl::portOpen() const
{
    return m_handle != nullptr;
}

void WinControl::setPortOpen(bool open)
{
    if (!open)
        close();
    else if (!m_handle)
        this->open();
}

void WinControl::open()
{
    if (m_number < 1)
        throw PortError(QStringLiteral("no serial port %1").arg(m_number));
    const QString name = portName(m_number);
    const std::wstring path = (QStringLiteral("\\\\.\\") + name).toStdWString();
    HANDLE port = m_api->CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0 /* exclusive */);
    if (port == INVALID_HANDLE_VALUE)
        throw PortError(name + QStringLiteral(": ") + openFailure(m_api->GetLastError()));
    m_handle = port;

    DCB line{};
    line.DCBlength = sizeof line;
    bool ready = m_api->GetCommState(port, &line);
    line.BaudRate = CBR_9600;
    line.ByteSize = 8;
    line.Parity = NOPARITY;
    line.StopBits = ONESTOPBIT;
    line.fBinary = TRUE;
    line.fParity = FALSE;
    line.fOutxCtsFlow = FALSE;
    line.fOutxDsrFlow = FALSE;
    line.fDsrSensitivity = FALSE;
    line.fOutX = FALSE;
    line.fInX = FALSE;
    line.fErrorChar = FALSE;
    line.fNull = FALSE;
    line.fAbortOnError = FALSE; // a line error must not fail the reads that follow
    // Raised, as a Linux opening raises them: a USB board may send only to a host that has.
    line.fDtrControl = DTR_CONTROL_ENABLE;
    line.fRtsControl = RTS_CONTROL_ENABLE;
    ready = ready && m_api->SetCommState(port, &line);
    COMMTIMEOUTS immediate = timeouts(0);
    ready = ready && m_api->SetCommTimeouts(port, &immediate);
    m_readTimeoutMs = 0;
    // what came before the opening was not asked for
    ready = ready && m_api->PurgeComm(port, PURGE_RXCLEAR | PURGE_RXABORT);
    if (!ready) {
        const DWORD error = m_api->GetLastError();
        close();
        throw PortError(name + QStringLiteral(": cannot set the line (") + systemMessage(error) +
                        QStringLiteral(")"));
    }
    m_lostCause.clear();
    m_refusals = 0;
}

void WinControl::close()
{
    if (m_handle)
        m_api->CloseHandle(m_handle);
    m_handle = nullptr;
    m_held.clear();
}

qint16 WinControl::commPort() const
{
    return m_number;
}

void WinControl::setCommPort(qint16 number)
{
    if (number < 1 || number > kLastPort)
        throw PortError(QStringLiteral("no serial port %1").arg(number));
    m_number = number;
}

void WinControl::output(const QByteArray &text)
{
    checkOpen();
    const QDeadlineTimer deadline(kWriteWaitMs);
    DWORD written = 0;
    if (!m_api->WriteFile(m_handle, text.constData(), DWORD(text.size()), &written)) {
        const DWORD error = m_api->GetLastError();
        if (!isTimeout(error))
            fail(error);
    }
    // The write's timeout bounds it: bytes left over mean that the board stopped reading.
    if (written < DWORD(text.size()))
        takesNoData();
    // Some drivers finish a write once the bytes are in a buffer of their own, which a board
    // that stopped reading never empties: they must be out by the same bound. (A flush would
    // wait for them without any bound.)
    for (;;) {
        COMSTAT state{};
        DWORD errors = 0;
        if (!m_api->ClearCommError(m_handle, &errors, &state)) {
            const DWORD error = m_api->GetLastError();
            if (isGone(error))
                fail(error);
            return; // a driver that cannot tell: the write itself went through
        }
        if (state.cbOutQue == 0)
            return;
        if (deadline.hasExpired())
            takesNoData();
        m_api->Sleep(1);
    }
}

qint16 WinControl::inBufferCount()
{
    checkOpen();
    return qint16(qMin<qint64>(m_held.size() + qint64(systemCount()), 32767));
}

QByteArray WinControl::input()
{
    checkOpen();
    QByteArray bytes = std::exchange(m_held, {});
    const DWORD waiting = systemCount();
    if (waiting == 0)
        return bytes;
    setReadTimeout(0);
    const qsizetype before = bytes.size();
    bytes.resize(before + qsizetype(waiting));
    DWORD got = 0;
    if (!m_api->ReadFile(m_handle, bytes.data() + before, waiting, &got)) {
        m_held = bytes.left(before); // what the wait took stays for the next read
        fail(m_api->GetLastError());
    }
    bytes.resize(before + qsizetype(got));
    if (got > 0)
        m_refusals = 0; // the port works
    // Fewer bytes than counted: the device may have gone between the count and the read (Wine
    // reads a hung-up line as nothing, with success). What an unplug cut off is no short reply.
    if (got < waiting) {
        COMSTAT state{};
        DWORD errors = 0;
        if (!m_api->ClearCommError(m_handle, &errors, &state)) {
            const DWORD error = m_api->GetLastError();
            if (isGone(error))
                fail(error);
        }
    }
    return bytes;
}

bool WinControl::waitForInput(QDeadlineTimer deadline)
{
    checkOpen();
    const qint64 left = deadline.remainingTime(); // -1: no deadline
    if (left == 0)
        return false;
    setReadTimeout(left < 0 ? MAXDWORD - 1 : DWORD(qMin<qint64>(left, MAXDWORD - 1)));
    char byte = 0;
    DWORD got = 0;
    if (!m_api->ReadFile(m_handle, &byte, 1, &got)) {
        const DWORD error = m_api->GetLastError();
        if (isTimeout(error))
            return false;
        fail(error);
    }
    if (got == 0)
        return false;
    m_refusals = 0; // the port works
    m_held.append(byte);
    return true;
}

QStringList WinControl::portList() const
{
    std::set<qint16> known;
    HKEY key = nullptr;
    if (m_api->RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", &key) ==
        ERROR_SUCCESS) {
        for (DWORD i = 0; i < kMaxRegistryValues; ++i) {
            wchar_t device[256];
            DWORD deviceLength = 256;
            wchar_t port[32] = {};
            DWORD portBytes = sizeof port - sizeof *port; // room for an ending the data may lack
            DWORD type = 0;
            const LONG status = m_api->RegEnumValueW(key, i, device, &deviceLength, &type,
                                                     reinterpret_cast<BYTE *>(port), &portBytes);
            if (status == ERROR_MORE_DATA)
                continue; // a name or data too long for a port's: not one, and the walk goes on
            if (status != ERROR_SUCCESS)
                break; // the end, or a walk that cannot go on

            if (const qint16 n = comNumber(QString::fromWCharArray(port)); type == REG_SZ && n)
                known.insert(n);
        }
        m_api->RegCloseKey(key);
    }
    // Some virtual-port drivers give a port only its DOS name, which is what an opening takes.
    std::vector<wchar_t> names;
    DWORD length = 0;
    for (DWORD size = kDosNamesChars; size <= kMaxDosNamesChars && !length; size *= 2) {
        names.assign(size + 2, 0); // an ending the data may lack
        length = m_api->QueryDosDeviceW(nullptr, names.data(), size);
        if (!length && m_api->GetLastError() != ERROR_INSUFFICIENT_BUFFER)
            break;
    }
    for (const wchar_t *name = names.data(); name < names.data() + length && *name;
         name += wcslen(name) + 1) {
        if (const qint16 n = comNumber(QString::fromWCharArray(name)))
            known.insert(n);
    }
    QStringList ports;
    if (!known.empty()) {
        for (qint16 n = 1; n <= *known.rbegin(); ++n)
            ports << (known.count(n) ? portName(n) : QString());
    }
    return ports;
}

void WinControl::fail(unsigned long error)
{
    if (isGone(error))
        lose(portName(m_number) + QStringLiteral(": the port is gone (board unplugged?)"));
    // A refusal on a port that is still there fails only the operation in hand, unless the
    // port has done nothing but refuse for a while.
    const QString cause = portName(m_number) + QStringLiteral(": ") + systemMessage(error);
    const unsigned long long now = m_api->GetTickCount64();
    if (m_refusals > 0 && now - m_lastRefusal >= kRefusalGapMs)
        m_refusals = 0;
    m_lastRefusal = now;
    if (++m_refusals >= kRefusalsToGiveUp)
        lose(cause + QStringLiteral(" (the port kept failing and was closed)"));
    throw PortError(cause);
}

void WinControl::takesNoData()
{
    // Bytes the board will not take are dropped, so that closing does not wait for them.
    m_api->PurgeComm(m_handle, PURGE_TXABORT | PURGE_TXCLEAR);
    lose(portName(m_number) + QStringLiteral(": the board takes no data"));
}

void WinControl::lose(const QString &cause)
{
    close();
    m_lostCause = cause;
    throw PortError(cause);
}

void WinControl::checkOpen() const
{
    if (!m_handle)
        throw PortError(m_lostCause.isEmpty() ? QStringLiteral("port not open") : m_lostCause);
}

void WinControl::setReadTimeout(unsigned long totalMs)
{
    if (totalMs == m_readTimeoutMs)
        return;
    COMMTIMEOUTS t = timeouts(totalMs);
    if (!m_api->SetCommTimeouts(m_handle, &t))
        fail(m_api->GetLastError());
    m_readTimeoutMs = totalMs;
}

unsigned long WinControl::systemCount()
{
    COMSTAT state{};
    DWORD errors = 0; // line errors (framing, overrun): the reply's parse judges the bytes
    if (!m_api->ClearCommError(m_handle, &errors, &state))
        fail(m_api->GetLastError());
    return state.cbInQue;
}

WinControl::WinControl(std::shared_ptr<Win32> api) : m_api(api ? std::move(api) : systemWin32()) {}

std::unique_ptr<CommControl> makeSerialControl()
{
    return std::make_unique<WinControl>();
}

} // namespace board
