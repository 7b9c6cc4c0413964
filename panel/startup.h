#pragma once

// The command line and what the program says before its window, as the platform has them.
//
// commandLine  the arguments as typed, the program first (Windows: from the wide command line,
//              which argv may have lost characters of).
// say          hands text to the user: to the standard output, or the standard error when it
//              is an error. A Windows program of the window kind has neither unless it was
//              redirected: there it writes to the console of the program that started it, and
//              where there is none, shows the text in a message box and returns once it is
//              closed.

#include <QString>
#include <QStringList>

namespace panel {

enum class Said { Output, Error };

QStringList commandLine(int argc, char *argv[]);
void say(const QString &text, Said kind);

} // namespace panel
