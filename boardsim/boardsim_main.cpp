// tarn-boardsim: plays the board on a pseudo-terminal, or on a serial device, until interrupted.
//
//   tarn-boardsim [--link PATH | --device PATH] [--value CH=V]... [--ramp] [--mode MODE]
//                 [--replay FILE]
//
// --link PATH   also reach it as PATH (for example /dev/ttyACM0, as root, so that the panel's
//               port 1 opens it); an existing PATH is left alone; the link goes when it ends
// --device PATH play the board on the serial device PATH instead (a USB gadget's /dev/ttyGS0,
//               a second serial port wired to the panel's): raw, 9600 8N1; when it is hung up
//               (unplugged), it waits for the device to come back and opens it again
// --value CH=V  answer channel CH with V (default 0)
// --ramp        let the values of channels 0 to 7 climb, so the panel's digits move
// --mode MODE   normal, late:MS, paced, trickle:MS, novalue, short:N, silent (default normal)
// --replay FILE answer with the readings of the panel's readings log FILE (see replay.h)
//
// While it runs it takes the same settings as lines on standard input ("value 3 512",
// "mode silent", "ramp off", "reading off", "unasked TEXT", "flood BYTES_PER_S MS", "hangup",
// "quit") and prints each command it receives as it arrives.

#include "boardsim.h"
#include "replay.h"

#include <QFile>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

static volatile std::sig_atomic_t stopped = 0;

static bool setMode(BoardSim &sim, const std::string &text)
{
    const auto colon = text.find(':');
    const std::string name = text.substr(0, colon);
    const int param = colon == std::string::npos ? 0 : std::atoi(text.c_str() + colon + 1);
    static const std::pair<const char *, BoardSim::Mode> modes[] = {
        {"normal", BoardSim::Mode::Normal},   {"late", BoardSim::Mode::Late},
        {"paced", BoardSim::Mode::Paced},     {"trickle", BoardSim::Mode::Trickle},
        {"novalue", BoardSim::Mode::NoValue}, {"short", BoardSim::Mode::Short},
        {"silent", BoardSim::Mode::Silent}};
    for (const auto &[known, mode] : modes) {
        if (name == known) {
            sim.setMode(mode, param);
            return true;
        }
    }
    std::cerr << "unknown mode: " << text << '\n';
    return false;
}

static bool setValue(BoardSim &sim, int channel, int value)
{
    if (channel < 0 || channel > 255 || value < -999 || value > 9999) {
        std::cerr << "channel 0..255, value -999..9999\n";
        return false;
    }
    sim.setValue(channel, value);
    return true;
}

static const char *const usage =
    "usage: tarn-boardsim [--link PATH | --device PATH] [--value CH=V]... [--ramp] "
    "[--mode MODE] [--replay FILE]\n";

int main(int argc, char *argv[])
{
    // The board's side comes first: the settings below go to it.
    std::string device;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--device") == 0)
            device = argv[i + 1];
    std::unique_ptr<BoardSim> board;
    try {
        board = device.empty() ? std::make_unique<BoardSim>()
                               : std::make_unique<BoardSim>(QString::fromLocal8Bit(device));
    } catch (const std::runtime_error &e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
    BoardSim &sim = *board;
    std::string link;
    bool ramp = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasNext = i + 1 < argc;
        if (arg == "--link" && hasNext && device.empty()) {
            link = argv[++i];
        } else if (arg == "--device" && hasNext && link.empty()) {
            ++i;
        } else if (arg == "--value" && hasNext) {
            int channel = 0, value = 0;
            if (std::sscanf(argv[++i], "%d=%d", &channel, &value) != 2 ||
                !setValue(sim, channel, value))
                return 2;
        } else if (arg == "--ramp") {
            ramp = true;
        } else if (arg == "--mode" && hasNext) {
            if (!setMode(sim, argv[++i]))
                return 2;
        } else if (arg == "--replay" && hasNext) {
            try {
                auto replay =
                    std::make_shared<Replay>(Replay::load(QString::fromLocal8Bit(argv[++i])));
                sim.setValueSource([replay](int channel, int value) {
                    return replay->next(channel).value_or(value);
                });
            } catch (const std::runtime_error &e) {
                std::cerr << e.what() << '\n';
                return 2;
            }
        } else {
            std::cerr << usage;
            return 2;
        }
    }

    // Run through sudo to make the link, the terminal still belongs to the user's own panel.
    const char *uid = std::getenv("SUDO_UID");
    const char *gid = std::getenv("SUDO_GID");
    if (uid && gid && ::geteuid() == 0 && !sim.onDevice() &&
        ::chown(sim.slavePath().toLocal8Bit().constData(), uid_t(std::atol(uid)),
                gid_t(std::atol(gid))) != 0)
        std::perror("chown");

    if (!link.empty()) {
        struct stat existing
        {
        };
        if (::lstat(link.c_str(), &existing) == 0) {
            std::cerr << link << " exists already; not replacing it\n";
            return 1;
        }
        if (::symlink(sim.slavePath().toLocal8Bit().constData(), link.c_str()) != 0) {
            std::perror(link.c_str());
            return 1;
        }
    }
    std::signal(SIGINT, [](int) { stopped = 1; });
    std::signal(SIGTERM, [](int) { stopped = 1; });
    std::cout << "board on " << sim.slavePath().toStdString();
    if (!link.empty())
        std::cout << ", linked as " << link;
    std::cout << std::endl;
    // Each command as it arrives, in one write, so that a reader of the log never waits for a
    // pass of the loop below nor sees half a line.
    sim.onCommand([](const QByteArray &command) {
        const std::string line = "< " + command.toStdString() + '\n';
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    });

    bool inputOpen = true;
    std::string pending; // what stdin has sent beyond the last whole line
    for (int step = 0; !stopped;) {
        pollfd in{0, POLLIN, 0};
        if (pending.find('\n') == std::string::npos && ::poll(&in, inputOpen ? 1 : 0, 100) > 0) {
            char buffer[512];
            const ssize_t n = ::read(0, buffer, sizeof buffer);
            if (n <= 0)
                inputOpen = false;
            else
                pending.append(buffer, size_t(n));
        }
        for (size_t end; !stopped && (end = pending.find('\n')) != std::string::npos;) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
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
            else if (line == "hangup" && sim.onDevice())
                std::cerr << "hangup: only on a pseudo-terminal; unplug the device instead\n";
            else if (line == "hangup")
                sim.hangUp();
            else if (line == "quit")
                stopped = 1;
            else if (!line.empty())
                std::cerr << "value CH V | mode MODE | ramp on|off | reading on|off | "
                             "unasked TEXT | flood BYTES_PER_S MS | hangup | quit\n";
        }
        if (ramp) {
            ++step;
            for (int channel = 0; channel < 8; ++channel)
                sim.setValue(channel, (channel * 128 + step * 4) % 1024);
        }
    }
    if (!link.empty())
        ::unlink(link.c_str());
    return 0;
}
