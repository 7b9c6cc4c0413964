#pragma once

// Windows: ports by their COM names, their identity from the system's device properties, every
// call through a Win32 (win32.h), so that tests can show boards no test machine has.

#include "portidentity_system.h"
#include "win32.h"

#include <memory>

namespace board {

class WinPorts : public PortSystem
{
public:
    explicit WinPorts(std::shared_ptr<Win32> api);

    QString device(const QString &name) override;
    PortIdentity identify(const QString &device) override;
    QList<PortIdentity> identities() override;

private:
    QString portName(HDEVINFO set, SP_DEVINFO_DATA &device);
    PortIdentity identifyNode(DEVINST node, const QString &port);
    QString description(DEVINST node);

    std::shared_ptr<Win32> m_api;
};

} // namespace board
