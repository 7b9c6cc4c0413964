#pragma once

// Where the control socket may listen: checked before it listens and closed to others after,
// one file per platform.
//
// prepareControlPath   the name to listen on for `path`; empty, with the cause in *error, when
//                      it is refused. Unix: `path` made absolute through its folder's real path
//                      (a bare name would otherwise land in the temporary folder), refused when
//                      the folder is not this user's or others may write in it, or a folder
//                      above it may be changed by another user (writable by others without the
//                      sticky bit, or owned by neither this user nor root), when something other
//                      than a socket is there, or when a server answers on the socket there; a
//                      socket nobody answers on (left by a panel that died) is removed.
//                      Windows: a pipe name, refused when a server answers there.
// restrictControlPath  once listening: the socket file readable and writable by its user alone
//                      (0600) on Unix; false, with the cause in *error, when that fails. Nothing
//                      to do on Windows, whose pipe is made with its user's access only.

#include <QString>

namespace panel {

QString prepareControlPath(const QString &path, QString *error);
bool restrictControlPath(const QString &name, QString *error);

} // namespace panel
