// One reading exchange with a board that answers at once, three ways on the same
// pseudo-terminal, interleaved in rounds: Leggi_Dato through the real control; a raw loop
// (write, poll, count the waiting bytes, read); a spinning loop (count over and over, no poll).
// Wall time and processor time of the calling thread, per exchange. Then the same with a board
// paced like a 9600-baud line (about 26 ms an exchange), where a spinning wait burns a core.

#include "board.h"
#include "boardsim.h"
#include "serialcontrol.h"
#include "stats.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

// 50 rounds of 100 give 5,000 samples for each way. The paced board gets 4 rounds of 10, because
// 40 exchanges at about 26 ms already take about a second for each way.
static constexpr int kRounds = 50;
static constexpr int kPerRound = 100;
static constexpr int kPacedRounds = 4;
static constexpr int kPacedPerRound = 10;

// Both vectors hold seconds and grow together, so wall[i] and cpu[i] belong to the same exchange.
struct Sample
{
    std::vector<double> wall, cpu;
    void add(double w, double c)
    {
        wall.push_back(w);
        cpu.push_back(c);
    }
};

template <typename Exchange> static void measure(Sample &sample, int count, Exchange exchange)
{
    for (int i = 0; i < count; ++i) {
        // The thread's processor clock stands still while the thread sleeps in poll, so a sleeping
        // wait shows up in wall only, a spinning one in both.
        const double w0 = seconds(CLOCK_MONOTONIC), c0 = seconds(CLOCK_THREAD_CPUTIME_ID);
        exchange();
        sample.add(seconds(CLOCK_MONOTONIC) - w0, seconds(CLOCK_THREAD_CPUTIME_ID) - c0);
    }
}

static int openRaw(const QString &path)
{
    // O_NONBLOCK makes a read with nothing waiting return at once. O_NOCTTY keeps the terminal
    // from becoming the process's controlling terminal.
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios raw{};
    tcgetattr(fd, &raw);
    // Without raw mode the terminal would hold input back until a line end, echo it, and turn the
    // reply's carriage return into a newline.
    cfmakeraw(&raw);
    tcsetattr(fd, TCSANOW, &raw);
    return fd;
}

static int waiting(int fd)
{
    int count = 0;
    // FIONREAD only counts the unread bytes and takes none, so it can be repeated until the reply
    // is whole.
    ioctl(fd, FIONREAD, &count);
    return count;
}

static void rawExchange(int fd, bool spin)
{
    static const char command[] = "adc_get  0\r";
    // The size leaves out the string's closing zero: 12 - 1 = 11 bytes go out.
    [[maybe_unused]] auto n = ::write(fd, command, sizeof command - 1);
    // One readable byte is enough to wake poll, so the count, not poll, decides when all 14 bytes
    // are there.
    while (waiting(fd) < 14) {
        if (!spin) {
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, 200);
        }
    }
    char reply[256];
    // Takes the whole reply off the queue, so that the next exchange starts its count from zero.
    n = ::read(fd, reply, sizeof reply);
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    BoardSim sim;
    sim.setValue(0, 512);
    QTemporaryDir root;
    QDir(root.path()).mkpath(QStringLiteral("dev"));
    // Gives the simulator's terminal the device name that the control, rooted in this folder,
    // looks up as port 1.
    QFile::link(sim.slavePath(), root.path() + QStringLiteral("/dev/ttyACM0"));

    qint16 busy = 0;
    int wrong = 0;
    const auto compare = [&](const char *title, int rounds, int perRound, double goalWall,
                             double goalCpu) {
        Sample control, raw, spin;
        for (int round = 0; round < rounds; ++round) {
            {
                // This scope destroys the control before the raw descriptor opens. Two readers on
                // one terminal would take bytes from each other's replies.
                board::SerialControl serial(root.path());
                serial.setCommPort(1);
                serial.setPortOpen(true);
                measure(control, perRound, [&] {
                    const quint8 channel = 0;
                    // The comparison binds tighter than +=, so a reading of 511 adds 1 and 512
                    // adds 0. Only the control's readings are checked, as the raw ways do not
                    // parse theirs.
                    wrong += board::Leggi_Dato(serial, busy, channel, {}) != 512;
                });
            }
            const int fd = openRaw(sim.slavePath());
            measure(raw, perRound, [&] { rawExchange(fd, false); });
            measure(spin, perRound, [&] { rawExchange(fd, true); });
            ::close(fd);
        }
        std::printf("%s, %d exchanges each\n\n", title, rounds * perRound);
        header("exchange");
        row("Leggi_Dato, real control: wall", spread(control.wall), "us", 1e6);
        row("raw write/poll/count/read: wall", spread(raw.wall), "us", 1e6);
        row("spinning count loop: wall", spread(spin.wall), "us", 1e6);
        row("Leggi_Dato, real control: cpu", spread(control.cpu), "us", 1e6);
        row("raw write/poll/count/read: cpu", spread(raw.cpu), "us", 1e6);
        row("spinning count loop: cpu", spread(spin.cpu), "us", 1e6);
        // Medians keep a few exchanges delayed by the scheduler from moving the ratio: 115 us
        // against 100 us gives 1.15.
        const double wallRatio = spread(control.wall).median / spread(raw.wall).median;
        const double cpuRatio = spread(control.cpu).median / spread(raw.cpu).median;
        std::printf("\nLeggi_Dato / raw loop: wall %.2f x", wallRatio);
        if (goalWall > 0)
            std::printf(" (goal <= %.2f)", goalWall);
        std::printf(", cpu %.2f x", cpuRatio);
        if (goalCpu > 0)
            std::printf(" (goal <= %.2f)", goalCpu);
        std::printf("\nspinning / raw loop: wall %.2f x, cpu %.2f x\n\n",
                    spread(spin.wall).median / spread(raw.wall).median,
                    spread(spin.cpu).median / spread(raw.cpu).median);
    };

    compare("Exchange with an immediate board", kRounds, kPerRound, 1.15, 1.5);
    sim.setMode(BoardSim::Mode::Paced);
    // Goals of 0 leave the goal notes out of the printed ratios.
    compare("Exchange with a board paced like a 9600-baud line", kPacedRounds, kPacedPerRound, 0,
            0);
    if (wrong)
        std::printf("WRONG READINGS: %d\n", wrong);
    return wrong ? 1 : 0;
}
