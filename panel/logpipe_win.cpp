#include "logpipe.h"

// Windows' pipes are not files of a folder: a path there is opened as a file is.

namespace panel {

PipeOpen openLogPipe(QFile &, const QString &, QString *)
{
    return PipeOpen::NotAPipe;
}

} // namespace panel
