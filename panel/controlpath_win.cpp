#include "controlpath.h"

#include <QLocalSocket>

namespace panel {

// How long a server there may take to take the probe's connection.
static constexpr int kProbeMs = 500;

QString prepareControlPath(const QString &path, QString *error)
{
    if (path.isEmpty()) {
        *error = QStringLiteral("a pipe's name is needed");
        return QString();
    }
    // A pipe goes with the program that made it: nothing is left to replace, but another server
    // may make more instances of the same name.
    QLocalSocket probe;
    probe.connectToServer(path);
    if (probe.waitForConnected(kProbeMs)) {
        probe.abort();
        *error = path + QStringLiteral(": another program answers there (another panel?)");
        return QString();
    }
    return path;
}

bool restrictControlPath(const QString &, QString *)
{
    return true; // the pipe was made with its user's access only
}

} // namespace panel
