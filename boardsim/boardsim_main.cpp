// tarn-boardsim: plays the board on a pseudo-terminal, or on a serial device, until interrupted.
// Its options and the commands it takes on standard input: `help` below.

#include "boardsim.h"
#include "lineprinter.h"
#include "replay.h"

#include <QFile>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

static volatile std::sig_atomic_t stopped = 0;

// Far beyond any command, and a terminal's own bound on a line.
static constexpr std::size_t kLongestLine = 4096;

static std::optional<std::pair<BoardSim::Mode, int>> parseMode(const std::string &text)
{
    const auto colon = text.find(':');
    const std::string name = text.substr(0, colon);
    const int param = colon == std::string::npos ? 0 : std::atoi(text.c_str() + colon + 1);
    static const std::pair<const char *, BoardSim::Mode> modes[] = {
        {"normal", BoardSim::Mode::Normal},   {"late", BoardSim::Mode::Late},
        {"paced", BoardSim::Mode::Paced},     {"trickle", BoardSim::Mode::Trickle},
        {"novalue", BoardSim::Mode::NoValue}, {"short", BoardSim::Mode::Short},
        {"silent", BoardSim::Mode::Silent}};
    for (const auto &[known, mode] : modes)
        if (name == known)
            return std::pair{mode, param};
    std::cerr << "unknown mode: " << text << '\n';
    return std::nullopt;
}

static bool setMode(BoardSim &sim, const std::string &text)
{
    const auto mode = parseMode(text);
    if (mode)
        sim.setMode(mode->first, mode->second);
    return bool(mode);
}

static bool validValue(int channel, int value)
{
    if (channel < 0 || channel > 255 || value < -999 || value > 9999) {
        std::cerr << "channel 0..255, value -999..9999\n";
        return false;
    }
    return true;
}

static void setValue(BoardSim &sim, int channel, int value)
{
    if (validValue(channel, value))
        sim.setValue(channel, value);
}

// Makes the board's terminal reachable as `link`, and, run through sudo to make the link, hands
// it to the user's own panel.
static bool makeLink(const BoardSim &sim, const std::string &link)
{
    const QByteArray terminal = sim.slavePath().toLocal8Bit();
    const char *uid = std::getenv("SUDO_UID");
    const char *gid = std::getenv("SUDO_GID");
    if (uid && gid && ::geteuid() == 0 && !sim.onDevice() &&
        ::chown(terminal.constData(), uid_t(std::atol(uid)), gid_t(std::atol(gid))) != 0)
        std::perror("chown");
    if (link.empty())
        return true;
    struct stat existing
    {
    };
    if (::lstat(link.c_str(), &existing) == 0) {
        std::cerr << link << " exists already; not replacing it\n";
        return false;
    }
    if (::symlink(terminal.constData(), link.c_str()) != 0) {
        std::perror(link.c_str());
        return false;
    }
    return true;
}

static std::string boardOn(const BoardSim &sim, const std::string &link)
{
    return "board on " + sim.slavePath().toStdString() +
           (link.empty() ? std::string() : ", linked as " + link);
}

static const char *const usage =
    "usage: tarn-boardsim [--link PATH | --device PATH] [--value CH=V]... [--ramp] "
    "[--mode MODE] [--replay FILE]\n";

static const char *const help =
    "Plays the TARN USB-IO board on a pseudo-terminal, or on a serial device, until interrupted.\n"
    "\n"
    "  --link PATH    also reach it as PATH (for example /dev/ttyACM0, as root, so that the\n"
    "                 panel's port 1 opens it); an existing PATH is left alone; the link goes\n"
    "                 when it ends, and while it is hung up\n"
    "  --device PATH  play the board on the serial device PATH instead (a USB gadget's\n"
    "                 /dev/ttyGS0, a second serial port wired to the panel's): raw, 9600 8N1;\n"
    "                 when it is hung up (unplugged), wait for it to come back and open it again\n"
    "  --value CH=V   answer channel CH (0 to 255) with V (-999 to 9999; 0 by default)\n"
    "  --ramp         let the values of channels 0 to 7 climb, so the panel's digits move\n"
    "  --mode MODE    normal, late:MS, paced, trickle:MS, novalue, short:N, silent\n"
    "                 (normal by default)\n"
    "  --replay FILE  answer with the readings of the panel's readings log FILE\n"
    "  --help         this text\n"
    "\n"
    "It prints each command it receives, and takes these lines on standard input:\n"
    "  value CH V             answer channel CH with V\n"
    "  mode MODE              misbehave as --mode says\n"
    "  ramp on|off            let channels 0 to 7 climb, or stop them\n"
    "  reading off|on         stop reading the line, as a hung board, or read again\n"
    "  unasked TEXT           send TEXT without being asked\n"
    "  flood BYTES_PER_S MS   send unasked text at that rate for MS milliseconds\n"
    "  hangup                 unplug the board (not on a device), taking the link away\n"
    "  replug                 plug it back in after a hangup\n"
    "  quit                   end\n"
    "\n"
    "Exit status: 0 when it ends, 1 when the link or the device cannot be made or opened,\n"
    "2 for a bad option. More: man tarn-boardsim\n";

int main(int argc, char *argv[])
{
    // Nobody reading its output (`| head` gone) costs only the output: the board goes on, and
    // it ends as always, its link removed. SIGPIPE would end it there and then.
    std::signal(SIGPIPE, SIG_IGN);
    // Before the link, so that from the moment it exists, every end removes it.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        std::signal(signal, [](int) { stopped = 1; });

    std::string link, device;
    bool ramp = false;
    std::vector<std::pair<int, int>> values;
    std::optional<std::pair<BoardSim::Mode, int>> mode;
    std::shared_ptr<Replay> replay;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasNext = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            std::cout << usage << '\n' << help;
            return 0;
        } else if (arg == "--link" && hasNext && device.empty()) {
            link = argv[++i];
        } else if (arg == "--device" && hasNext && link.empty()) {
            device = argv[++i];
        } else if (arg == "--value" && hasNext) {
            int channel = 0, value = 0;
            if (std::sscanf(argv[++i], "%d=%d", &channel, &value) != 2 ||
                !validValue(channel, value))
                return 2;
            values.emplace_back(channel, value);
        } else if (arg == "--ramp") {
            ramp = true;
        } else if (arg == "--mode" && hasNext) {
            if (!(mode = parseMode(argv[++i])))
                return 2;
        } else if (arg == "--replay" && hasNext) {
            try {
                replay = std::make_shared<Replay>(Replay::load(QString::fromLocal8Bit(argv[++i])));
            } catch (const std::runtime_error &e) {
                std::cerr << e.what() << '\n';
                return 2;
            }
        } else {
            std::cerr << usage << "(tarn-boardsim --help lists the options)\n";
            return 2;
        }
    }

    std::unique_ptr<BoardSim> board;
    try {
        board = device.empty() ? std::make_unique<BoardSim>()
                               : std::make_unique<BoardSim>(QString::fromLocal8Bit(device));
    } catch (const std::runtime_error &e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
    BoardSim &sim = *board;
    for (const auto &[channel, value] : values)
        sim.setValue(channel, value);
    if (mode)
        sim.setMode(mode->first, mode->second);
    if (replay)
        sim.setValueSource(
            [replay](int channel, int value) { return replay->next(channel).value_or(value); });

    if (!makeLink(sim, link))
        return 1;
    bool linked = !link.empty();
    // Standard output only through the printer: the board answers, and the commands below are
    // taken, whether or not anybody reads it. Never destroyed (see drain()).
    static LinePrinter &out = *new LinePrinter(STDOUT_FILENO);
    out.print(boardOn(sim, link));
    // Each command as it arrives, whole, so that a reader of the log never waits for a pass of
    // the loop below nor sees half a line.
    sim.onCommand([](const QByteArray &command) { out.print("< " + command.toStdString()); });

    bool inputOpen = true;
    std::string pending;  // what stdin has sent beyond the last whole line
    bool tooLong = false; // what comes up to the next line end is the rest of a line let go
    for (int step = 0; !stopped;) {
        pollfd in{0, POLLIN, 0};
        if (pending.find('\n') == std::string::npos && ::poll(&in, inputOpen ? 1 : 0, 100) > 0) {
            char buffer[512];
            const ssize_t n = ::read(0, buffer, sizeof buffer);
            if (n <= 0)
                inputOpen = false;
            else
                pending.append(buffer, size_t(n));
            // Kept whole, input that never ends its line would fill the memory, and each
            // search for its end would take longer.
            if (pending.size() > kLongestLine && pending.find('\n') == std::string::npos) {
                if (!tooLong)
                    std::cerr << "a line of more than " << kLongestLine << " bytes, ignored\n";
                pending.clear();
                tooLong = true;
            }
        }
        for (size_t end; !stopped && (end = pending.find('\n')) != std::string::npos;) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (std::exchange(tooLong, false))
                continue;
            char word[16] = {}, text[256] = {};
            int a = 0, b = 0;
            if (std::sscanf(line.c_str(), "value %d %d", &a, &b) == 2)
                setValue(sim, a, b);
            else if (std::sscanf(line.c_str(), "mode %15s", word) == 1)
                setMode(sim, word);
            else if (std::sscanf(line.c_str(), "ramp %15s", word) == 1)
                ramp = std::string(word) == "on";
            else if (std::sscanf(line.c_str(), "unasked %255[^\n]", text) == 1)
                sim.sendUnasked(QByteArray(text));
            else if (std::sscanf(line.c_str(), "flood %d %d", &a, &b) == 2 && a > 0 && b > 0)
                sim.flood(a, b);
            else if (std::sscanf(line.c_str(), "reading %15s", word) == 1)
                sim.setReading(std::string(word) != "off");
            else if ((line == "hangup" || line == "replug") && sim.onDevice())
                std::cerr << line << ": only on a pseudo-terminal; unplug the device instead\n";
            else if (line == "hangup") {
                // The link goes first, as a device's node goes with an unplug: the terminal it
                // named is let go, and may soon be another program's.
                if (linked)
                    ::unlink(link.c_str());
                linked = false;
                sim.hangUp();
            } else if (line == "replug" && !sim.replug())
                std::cerr << "replug: the board is plugged in\n";
            else if (line == "replug") {
                linked = makeLink(sim, link) && !link.empty();
                out.print(boardOn(sim, linked ? link : std::string()));
            } else if (line == "quit")
                stopped = 1;
            else if (!line.empty())
                std::cerr << "value CH V | mode MODE | ramp on|off | reading on|off | "
                             "unasked TEXT | flood BYTES_PER_S MS | hangup | replug | quit\n";
        }
        if (ramp) {
            ++step;
            for (int channel = 0; channel < 8; ++channel)
                sim.setValue(channel, (channel * 128 + step * 4) % 1024);
        }
    }
    if (linked)
        ::unlink(link.c_str());
    out.drain(1000); // a reader that is there gets the last lines; one that is not holds nothing up
    return 0;
}
