#pragma once

// A readings log on a named pipe (a FIFO) opens without waiting for a reader. Opening one for
// writing waits until some program opens it for reading, which would hold the panel at start,
// or the window at "Record readings to a file...", for as long as none does.
//
// openLogPipe  when `path` is a named pipe, opens `file` on it for the log's writes (each of
//              which then waits for room, on the log's thread): Opened; Refused, with the cause
//              in *why, when no program reads it. NotAPipe for anything else, and where the
//              system has no such pipes.

#include <QString>

class QFile;

namespace panel {

enum class PipeOpen { NotAPipe, Opened, Refused };

PipeOpen openLogPipe(QFile &file, const QString &path, QString *why);

} // namespace panel
