// The panel without a window, as tarn-usbio --headless runs it, with the port numbering and the
// ports' identities taken under ROOT: the headless tests start it on their simulators.
//
//   headlesschild ROOT OPTIONS...
#include "headless.h"
#include "options.h"
#include "serialcontrol.h"

#include <cstdio>

int main(int argc, char *argv[])
{
    if (argc < 2)
        return 2;
    QStringList args{QStringLiteral("tarn-usbio")};
    for (int i = 2; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    const panel::Options options = panel::parseOptions(args);
    if (!options.error.isEmpty()) {
        std::fprintf(stderr, "tarn-usbio: %s\n", qPrintable(options.error));
        return 2;
    }
    const QString root = QString::fromLocal8Bit(argv[1]);
    return panel::runHeadless(options, argc, argv, std::make_unique<board::SerialControl>(root),
                              root);
}
