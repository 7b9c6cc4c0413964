#include "controlpath.h"

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace panel {

static QString systemWords(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Why another user could put a socket of theirs where ours is, or move ours away; empty when
// nobody can. The folder itself is this user's alone to write in; a folder above it may be
// root's, and shared when sticky (as /tmp is: nobody renames another's folder there).
static QString foreignFolder(const QString &folder)
{
    const uid_t me = geteuid();
    for (QString dir = folder;; dir = QFileInfo(dir).path()) {
        struct stat st
        {
        };
        if (::stat(QFile::encodeName(dir).constData(), &st) != 0)
            return dir + QStringLiteral(": ") + systemWords(errno);
        const bool othersWrite = st.st_mode & (S_IWGRP | S_IWOTH);
        if (dir == folder) {
            if (st.st_uid != me)
                return QStringLiteral("the folder %1 belongs to another user").arg(dir);
            if (othersWrite)
                return QStringLiteral("others may write in the folder %1").arg(dir);
        } else if ((st.st_uid != me && st.st_uid != 0) ||
                   (othersWrite && !(st.st_mode & S_ISVTX))) {
            return QStringLiteral("another user may change the folder %1").arg(dir);
        }
        if (dir == QStringLiteral("/"))
            return QString();
    }
}

// Whether a server answers on the socket at `path`: 1 yes, 0 no (nobody listens), -1 the
// system said something else, in *why.
static int answers(const QByteArray &path, QString *why)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        *why = systemWords(errno);
        return -1;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    int result;
    do {
        result = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    } while (result != 0 && errno == EINTR);
    const int error = result == 0 ? 0 : errno;
    ::close(fd);
    if (result == 0 || error == EAGAIN || error == EINPROGRESS) // a full backlog still answers
        return 1;
    if (error == ECONNREFUSED)
        return 0;
    *why = systemWords(error);
    return -1;
}

QString prepareControlPath(const QString &path, QString *error)
{
    const QFileInfo given(path);
    if (path.isEmpty() || path.endsWith(u'/') || given.isDir()) {
        *error = path + QStringLiteral(": a socket's name is needed, not a folder");
        return QString();
    }
    const QString folder = QFileInfo(given.absolutePath()).canonicalFilePath();
    if (folder.isEmpty()) {
        *error = path + QStringLiteral(": its folder does not exist");
        return QString();
    }
    const QString name = QDir(folder).filePath(given.fileName());
    const QByteArray encoded = QFile::encodeName(name);
    if (size_t(encoded.size()) >= sizeof(sockaddr_un::sun_path)) {
        *error = path + QStringLiteral(": longer than a socket's name may be (%1 bytes)")
                            .arg(sizeof(sockaddr_un::sun_path) - 1);
        return QString();
    }
    if (const QString why = foreignFolder(folder); !why.isEmpty()) {
        *error = path + QStringLiteral(": ") + why;
        return QString();
    }
    struct stat st
    {
    };
    if (::lstat(encoded.constData(), &st) != 0) {
        if (errno == ENOENT)
            return name;
        *error = path + QStringLiteral(": ") + systemWords(errno);
        return QString();
    }
    if (!S_ISSOCK(st.st_mode)) {
        *error = path + QStringLiteral(": something other than a socket is there");
        return QString();
    }
    QString why;
    switch (answers(encoded, &why)) {
    case 1:
        *error = path + QStringLiteral(": another program answers there (another panel?)");
        return QString();
    case 0: // left by a panel that died
        if (::unlink(encoded.constData()) == 0 || errno == ENOENT)
            return name;
        why = systemWords(errno);
        break;
    }
    *error = path + QStringLiteral(": ") + why;
    return QString();
}

bool restrictControlPath(const QString &name, QString *error)
{
    if (::chmod(QFile::encodeName(name).constData(), S_IRUSR | S_IWUSR) == 0)
        return true;
    *error = name + QStringLiteral(": ") + systemWords(errno);
    return false;
}

} // namespace panel
