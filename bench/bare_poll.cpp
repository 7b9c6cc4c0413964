// The least a Qt Widgets program can do to poll the board as the panel does, for comparison
// with the panel's processor use: a window of the panel's size holding one label that is the
// panel's reading exactly (its place, size, font, alignment and plain text), a 50 ms timer,
// and per tick the read command for channel 0, a wait for and a read of its 14-byte reply, the
// reply's value set as the label's text, and one output command. No control, no parse beyond
// the value, no failure handling. Runs until ended.
//
//   bare_poll PATH      (Linux: the serial device, such as the simulator's pseudo-terminal)
//   bare_poll.exe       (Windows: COM1)
#ifdef _WIN32
#include "raw_com1.h"
#else
#include "raw_tty.h"
#endif

#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <cstdio>

static const char kOutput[] = "bit_set 3 1\r";

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
#ifdef _WIN32
    const HANDLE port = openRawCom1();
    if (port == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "COM1 does not open (error %lu)\n", GetLastError());
        return 1;
    }
    setReadTimeout(port, 0);
    const auto exchange = [port](char *reply, int size) {
        return int(rawExchange(port, reply, DWORD(size)));
    };
    const auto output = [port] {
        DWORD n = 0;
        WriteFile(port, kOutput, sizeof kOutput - 1, &n, nullptr);
    };
#else
    const int port = argc > 1 ? openRawTty(argv[1]) : -1;
    if (port < 0) {
        std::fprintf(stderr, "usage: bare_poll PATH (a serial device that opens)\n");
        return 1;
    }
    const auto exchange = [port](char *reply, int size) { return rawExchange(port, reply, size); };
    const auto output = [port] { rawWrite(port, kOutput, sizeof kOutput - 1); };
#endif

    // Placed in twips at the screen's logical dpi, as the panel places its controls.
    QWidget window;
    const double twip = window.logicalDpiX() / 1440.0;
    const auto px = [twip](int twips) { return qRound(twips * twip); };
    window.setFixedSize(px(3180), px(2850));
    window.setWindowTitle(QStringLiteral("bare"));
    QLabel label(&window);
    label.setGeometry(px(240), px(1320), px(2655), px(1215));
    label.setTextFormat(Qt::PlainText);
    label.setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(48);
    font.setWeight(QFont::Normal);
    label.setFont(font);

    QTimer timer;
    timer.setInterval(50);
    timer.setTimerType(Qt::PreciseTimer); // as the panel's
    QObject::connect(&timer, &QTimer::timeout, [&] {
        char reply[256];
        const int size = exchange(reply, sizeof reply);
        int end = 5; // "ADCn:" then the value up to its carriage return
        while (end < size && reply[end] != '\r')
            ++end;
        label.setText(size > 5 ? QString::fromLatin1(reply + 5, end - 5) : QStringLiteral("X"));
        output();
    });
    window.show();
    timer.start();
    return app.exec();
}
