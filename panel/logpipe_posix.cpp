#include "logpipe.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace panel {

PipeOpen openLogPipe(QFile &file, const QString &path, QString *why)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat seen = {};
    if (::stat(name.constData(), &seen) != 0 || !S_ISFIFO(seen.st_mode))
        return PipeOpen::NotAPipe;
    // Without a reader this fails at once (ENXIO) instead of waiting for one.
    const int fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *why = errno == ENXIO ? QStringLiteral("no program reads this pipe")
                              : QString::fromLocal8Bit(std::strerror(errno));
        return PipeOpen::Refused;
    }
    // Replaced by something else since it was looked at: opened as that is.
    if (::fstat(fd, &seen) != 0 || !S_ISFIFO(seen.st_mode)) {
        ::close(fd);
        return PipeOpen::NotAPipe;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0 ||
        !file.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered,
                   QFileDevice::AutoCloseHandle)) {
        *why = file.errorString().isEmpty() ? QString::fromLocal8Bit(std::strerror(errno))
                                            : file.errorString();
        if (!file.isOpen())
            ::close(fd);
        return PipeOpen::Refused;
    }
    return PipeOpen::Opened;
}

} // namespace panel
