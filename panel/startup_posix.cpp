/*
 * Converts text between QString and the locale's 8-bit encoding, arguments coming in and messages
 * going out.
 */
#include "startup.h"

#include <cstdio>

namespace panel {

QStringList commandLine(int argc, char *argv[])
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    return args;
}

void say(const QString &text, Said kind)
{
    std::FILE *to = kind == Said::Error ? stderr : stdout;
    std::fputs(text.toLocal8Bit().constData(), to);
    // A redirected stdout is usually buffered; this hands the text over at once.
    std::fflush(to);
}

} // namespace panel
