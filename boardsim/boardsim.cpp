/*
 * Plays a board at the far end of a serial line, which is either a pseudo-terminal made here or a
 * device opened by path. One serving thread polls the line and a wake pipe, cuts what it reads
 * into commands at carriage returns, and queues the answers by the time they are due. Public
 * methods change the shared state under m_mutex; those that give the thread something new to do
 * also write a byte to the pipe, so that it works out its poll afresh. m_changed is notified when
 * bytes arrive or the line opens or closes.
 */
#include "boardsim.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

using namespace std::chrono_literals;

// The terminal and the pipe must exist before the thread starts, since serve() uses both at once.
// No lock is needed until then.
BoardSim::BoardSim()
{
    openTerminal();
    if (pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("no pipe");
    m_thread = std::thread([this] { serve(); });
}

// A new pseudo-terminal, raw, its slave side held; with the mutex held once serving.
void BoardSim::openTerminal()
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        if (master >= 0)
            ::close(master);
        throw std::runtime_error("no pseudo-terminal");
    }
    const char *name = ptsname(master);
    // Holding a slave descriptor keeps the line up while the panel closes and reopens its own: a
    // master with no slave open would report a hang-up.
    const int slave = name ? ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    if (slave < 0) {
        ::close(master);
        throw std::runtime_error("no pseudo-terminal");
    }
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw); // no echo before the panel sets its own modes
    tcsetattr(slave, TCSANOW, &raw);
    // The serving thread reads and writes the master with the mutex held, so a blocking call would
    // stall the other methods too.
    fcntl(master, F_SETFL, O_NONBLOCK);
    m_slavePath = QString::fromLocal8Bit(name);
    m_master = master;
    m_slave = slave;
    // Half a command left from the previous line must not become the start of the first one on
    // this line.
    m_partial.clear();
}

// Gives a hung-up pseudo-terminal a new line; false for a device, or while the line is still up.
// The new slave may have another path, so callers ask slavePath() again. The wake is needed
// because the thread is polling without a master.
bool BoardSim::replug()
{
    std::lock_guard lock(m_mutex);
    if (onDevice() || m_master >= 0)
        return false;
    openTerminal();
    [[maybe_unused]] auto n = ::write(m_wake[1], "x", 1);
    return true;
}

QString BoardSim::slavePath() const
{
    std::lock_guard lock(m_mutex);
    return m_slavePath;
}

// How often a hung-up device is tried again.
static constexpr auto kReopenEvery = std::chrono::milliseconds(100);

// Here slavePath() simply gives the device back. The error text relies on openDevice() leaving
// errno as the failed call set it.
BoardSim::BoardSim(const QString &device) : m_device(device)
{
    m_slavePath = device;
    if (!openDevice())
        throw std::runtime_error(device.toStdString() + ": " + std::strerror(errno));
    if (pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("no pipe");
    m_thread = std::thread([this] { serve(); });
}

// Opens the device as the board's side of a line: raw, 9600 baud, 8 data bits, no parity, one
// stop bit, no flow control; what came before the opening is dropped.
bool BoardSim::openDevice()
{
    // O_NONBLOCK also keeps the open itself from waiting for a carrier, as CLOCAL may not be set
    // yet.
    const int fd =
        ::open(m_device.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    termios line{};
    if (tcgetattr(fd, &line) != 0) {
        // close() may change errno, which the constructor turns into its message.
        const int error = errno;
        ::close(fd);
        errno = error;
        return false;
    }
    cfmakeraw(&line);
    cfsetispeed(&line, B9600);
    cfsetospeed(&line, B9600);
    // CSIZE is a field of several bits, so it is cleared before CS8 goes in. CLOCAL then ignores
    // the modem lines and CREAD turns the receiver on.
    line.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    line.c_cflag |= CS8 | CLOCAL | CREAD;
    line.c_iflag &= ~(IXON | IXOFF | IXANY);
    tcsetattr(fd, TCSANOW, &line);
    tcflush(fd, TCIFLUSH);
    m_master = fd;
    return true;
}

// The flag is set before the wake, so the thread sees it when poll returns. Descriptors are closed
// only after the join, when nothing can be using them.
BoardSim::~BoardSim()
{
    m_stop = true;
    [[maybe_unused]] auto n = ::write(m_wake[1], "x", 1);
    m_thread.join();
    for (int fd : {m_master, m_slave, m_wake[0], m_wake[1]})
        if (fd >= 0)
            ::close(fd);
}

// Channel 7 with value 512 gives "ADC7:512\r\n", 10 characters, padded to 13 and ended by '>': 14
// bytes in all. Only the channel's last digit is shown, so 12 reads as ADC2. Padding never cuts: a
// value longer than six characters makes a longer reply.
QByteArray BoardSim::reply(int channel, int value)
{
    QByteArray text =
        "ADC" + QByteArray::number(channel % 10) + ':' + QByteArray::number(value) + "\r\n";
    return text.leftJustified(13, ' ') + '>';
}

// Counts from the next adc_get on; a reply already queued keeps the value it was made with.
void BoardSim::setValue(int channel, int value)
{
    std::lock_guard lock(m_mutex);
    m_values.at(channel) = value;
}

void BoardSim::setValueSource(std::function<int(int, int)> source)
{
    std::lock_guard lock(m_mutex);
    m_source = std::move(source);
}

// The mode holds for the next count replies, then Normal returns; a negative count never runs out.
// What param means depends on the mode: the delay in ms for Late, the ms between bytes for
// Trickle, the length for Short.
void BoardSim::setMode(Mode mode, int param, int count)
{
    std::lock_guard lock(m_mutex);
    m_mode = mode;
    m_param = param;
    m_count = count;
}

// The wake makes a poll already under way start again with the new choice of events.
void BoardSim::setReading(bool reading)
{
    std::lock_guard lock(m_mutex);
    m_reading = reading;
    [[maybe_unused]] auto n = ::write(m_wake[1], "x", 1);
}

void BoardSim::setAnswerBitSet(bool answer)
{
    std::lock_guard lock(m_mutex);
    m_answerBitSet = answer;
}

void BoardSim::sendUnasked(const QByteArray &bytes, int afterMs)
{
    schedule({Clock::now() + std::chrono::milliseconds(afterMs), bytes});
}

void BoardSim::hangUp(int afterMs)
{
    // The serving thread closes the master: while it sits in poll() on it, a close from here
    // would leave the file open and the slave side would see no hang-up.
    schedule({Clock::now() + std::chrono::milliseconds(afterMs), {}, true});
    // Without a delay the caller returns only once the line is down, so it can go on to replug()
    // at once.
    if (afterMs == 0) {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_master < 0; });
    }
}

// One chunk every kFloodStep, so the flood interleaves with the replies.
static constexpr auto kFloodStep = std::chrono::milliseconds(2);

void BoardSim::flood(int bytesPerSecond, int ms)
{
    std::lock_guard lock(m_mutex);
    // At 9600 bytes a second a 2 ms step carries 19 bytes. The minimum of one byte makes 500 bytes
    // a second the slowest flood.
    m_floodChunk = std::max(1, int(bytesPerSecond * kFloodStep.count() / 1000));
    m_floodNext = Clock::now();
    m_floodUntil = m_floodNext + std::chrono::milliseconds(ms);
    [[maybe_unused]] auto n = ::write(m_wake[1], "x", 1);
}

// Called with the mutex held: sends the flood's chunks that are due and returns the ms until
// the next one, or -1 when no flood is on.
int BoardSim::floodDue(Clock::time_point now)
{
    static const QByteArray line = "dbg tick 0123456789 abcdefghij state ok\r\n";
    // Steps by the schedule, not by the present time, so a late wake is made up for: woken 5 ms
    // after a chunk was due, it sends three and returns 1.
    for (; m_floodNext <= now && m_floodNext < m_floodUntil; m_floodNext += kFloodStep) {
        QByteArray chunk;
        while (chunk.size() < m_floodChunk)
            chunk += line;
        writeMaster(chunk.left(m_floodChunk));
    }
    if (m_floodNext >= m_floodUntil)
        return -1;
    // Rounded up, as a remainder under 1 ms would otherwise become a timeout of 0 and the thread
    // would spin until the chunk was due.
    return int(std::chrono::ceil<std::chrono::milliseconds>(m_floodNext - now).count());
}

void BoardSim::schedule(Pending pending)
{
    std::lock_guard lock(m_mutex);
    insertPending(std::move(pending));
    [[maybe_unused]] auto n = ::write(m_wake[1], "x", 1);
}

// Called with the mutex held. In order of time; equal times keep the order they came in.
void BoardSim::insertPending(Pending pending)
{
    auto at = std::upper_bound(m_pending.begin(), m_pending.end(), pending.due,
                               [](auto due, const Pending &p) { return due < p.due; });
    m_pending.insert(at, std::move(pending));
}

// Called with the mutex held.
void BoardSim::closeMaster()
{
    // What was still to be sent belongs to the old line and must not turn up on the next one.
    m_pending.clear();
    if (m_master >= 0) {
        if (m_slave >= 0)
            ::close(m_slave);
        ::close(m_master);
    }
    m_slave = m_master = -1;
}

QByteArray BoardSim::received() const
{
    std::lock_guard lock(m_mutex);
    return m_received;
}

QList<QByteArray> BoardSim::commands() const
{
    std::lock_guard lock(m_mutex);
    return m_commands;
}

// Commands already heard are replayed under the same lock that installs the callback, so none is
// missed or given twice in between. Later ones come on the serving thread with the mutex held, so
// a slow callback holds up the other methods.
void BoardSim::onCommand(std::function<void(const QByteArray &)> heard)
{
    std::lock_guard lock(m_mutex);
    for (const QByteArray &command : std::as_const(m_commands))
        heard(command);
    m_heard = std::move(heard);
}

// Bytes sent by the board that the panel has not read yet, counted at the held slave. There is no
// slave on a device or after a hang-up, which gives 0.
int BoardSim::unread() const
{
    std::lock_guard lock(m_mutex);
    int waiting = 0;
    if (m_slave < 0 || ::ioctl(m_slave, FIONREAD, &waiting) != 0)
        return 0;
    return waiting;
}

// Each pass first sends what is due and works out how long it may sleep, then polls without the
// mutex, then takes in what came. An answer due at once is only queued in the last step and goes
// out at the top of the next pass.
void BoardSim::serve()
{
    while (!m_stop) {
        int timeout = -1;
        int master;
        bool reading;
        {
            std::lock_guard lock(m_mutex);
            const auto now = Clock::now();
            if (onDevice() && m_master < 0) {
                if (now >= m_reopenAt && openDevice()) {
                    m_partial.clear();
                    m_changed.notify_all();
                } else {
                    // A pass that does not open the device puts the next try 100 ms on and limits
                    // the poll to that, or nothing would wake the thread for it.
                    m_reopenAt = std::max(m_reopenAt, now + kReopenEvery);
                    timeout = int(kReopenEvery.count());
                }
            }
            while (!m_pending.isEmpty() && m_pending.first().due <= now) {
                const Pending due = m_pending.takeFirst();
                if (due.hangUp) {
                    closeMaster();
                    m_changed.notify_all();
                } else
                    writeMaster(due.bytes);
            }
            // Copied for the poll, which runs unlocked. Only this thread closes the master, so the
            // copy stays valid until the read below.
            master = m_master;
            reading = m_reading;
            if (!m_pending.isEmpty()) {
                const auto wait = m_pending.first().due - now;
                const int due = int(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
                // -1 means sleeping without limit, so it must not enter the minimum. A reply due
                // in 7 ms and a flood chunk due in 2 give 2.
                timeout = timeout < 0 ? due : std::min(timeout, due);
            }
            if (const int flood = floodDue(now); flood >= 0)
                timeout = timeout < 0 ? flood : std::min(timeout, flood);
        }
        // Not reading, it still hears a hang-up: poll reports one whatever it was asked.
        pollfd fds[2] = {{m_wake[0], POLLIN, 0}, {master, short(reading ? POLLIN : 0), 0}};
        // Without a master only the pipe is polled. An interrupted poll leaves both results at
        // zero, and the loop starts again.
        if (::poll(fds, master >= 0 ? 2 : 1, timeout) < 0 && errno != EINTR)
            return;
        char buffer[512];
        // Emptied completely, so that many wakes cost one pass; the pipe does not block, which
        // ends the loop.
        if (fds[0].revents & POLLIN)
            while (::read(m_wake[0], buffer, sizeof buffer) > 0) {
            }
        if (master < 0)
            continue;
        const bool hungUp = fds[1].revents & (POLLHUP | POLLERR | POLLNVAL);
        if (!(fds[1].revents & POLLIN) && !(hungUp && onDevice()))
            continue;
        // Read under the mutex (the line does not block): a setReading(false) that came after
        // the poll was asked leaves what it stopped unread.
        std::lock_guard lock(m_mutex);
        if (!m_reading && !(hungUp && onDevice()))
            continue;
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        // EAGAIN and EINTR mean only that nothing was read this time; end of file or another error
        // means the device has gone.
        if (onDevice() && (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))) {
            // Unplugged: the device is of no use until it is opened again.
            ::close(m_master);
            m_master = -1;
            m_reopenAt = Clock::now() + kReopenEvery;
            m_changed.notify_all();
            continue;
        }
        if (n <= 0)
            continue;
        m_received.append(buffer, n);
        m_partial.append(buffer, n);
        // One read may hold several commands or part of one: "bit_set 1\radc_get 3\rad" gives two,
        // and "ad" waits for the rest.
        for (qsizetype end; (end = m_partial.indexOf('\r')) >= 0;) {
            const QByteArray command = m_partial.left(end);
            m_partial.remove(0, end + 1);
            m_commands.append(command);
            if (m_heard)
                m_heard(command);
            answer(command);
        }
        m_changed.notify_all();
    }
}

// Called with the mutex held.
void BoardSim::answer(const QByteArray &command)
{
    const auto now = Clock::now();
    if (command.startsWith("bit_set")) {
        if (m_answerBitSet)
            insertPending({now, "OK\r\n"});
        return;
    }
    if (!command.startsWith("adc_get"))
        return;
    // Seven is the length of "adc_get". Text that is no number counts as channel 0, and 300 is
    // brought down to 255.
    const int channel = qBound(0, command.mid(7).trimmed().toInt(), 255);
    QByteArray text =
        reply(channel, m_source ? m_source(channel, m_values[channel]) : m_values[channel]);
    ++m_replies;

    const Mode mode = m_count == 0 ? Mode::Normal : m_mode;
    if (m_count > 0)
        --m_count;
    switch (mode) {
    case Mode::Normal:
        insertPending({now, text});
        break;
    case Mode::Late:
        insertPending({now + std::chrono::milliseconds(m_param), text});
        break;
    case Mode::Paced: {
        // Ten bits a byte on the wire, with start and stop. "adc_get 3", its carriage return and a
        // 14-byte reply are 24 bytes, 240 bits, so the reply comes whole after 25 ms.
        const auto bits = (command.size() + 1 + text.size()) * 10;
        insertPending({now + std::chrono::microseconds(bits * 1'000'000 / 9600), text});
        break;
    }
    case Mode::Trickle:
        // With param 5 the first byte comes after 5 ms and the last of 14 after 70.
        for (qsizetype i = 0; i < text.size(); ++i)
            insertPending({now + std::chrono::milliseconds(m_param * (i + 1)), text.mid(i, 1)});
        break;
    case Mode::NoValue:
        // Index 4 is the colon, as the channel is always one digit; the length stays the same.
        text[4] = ' ';
        insertPending({now, text});
        break;
    case Mode::Short:
        // At most 9 bytes, so the closing '>' is never among them.
        insertPending({now, text.left(qBound(0, m_param, 9))});
        break;
    // Nothing is queued, yet the command has used up one of the count.
    case Mode::Silent:
        break;
    }
}

// Called with the mutex held. A short write goes on from where it stopped; when the line is full
// the remaining bytes are dropped, so the thread never waits for a reader.
void BoardSim::writeMaster(const QByteArray &bytes)
{
    if (m_master < 0)
        return;
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(m_master, bytes.constData() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += n;
    }
}
