#include "portidentity.h"
#include "portidentity_system.h"
#include "portlist.h"

#include "failure.h"

#include <QFile>
#include <filesystem>

namespace fs = std::filesystem;
using common::PortError;

namespace board {

// Links in a chain, past which a name is taken to lead nowhere (the kernel's own limit).
static constexpr int kMaxLinks = 40;

namespace {

// Linux: the devices under root's dev/, their USB identity from root's sys/.
class SysfsPorts : public PortSystem
{
public:
    explicit SysfsPorts(const QString &root) : m_root(root.toStdString()) {}

    QString device(const QString &name) override
    {
        const fs::path device = follow(name.toStdString());
        std::error_code error;
        if (!fs::exists(device, error))
            throw PortError(name + QStringLiteral(": no such device"));
        if (!fs::is_character_file(device, error))
            throw PortError(name + QStringLiteral(": not a serial device"));
        return QString::fromStdString(device.string());
    }

    PortIdentity identify(const QString &device) override
    {
        PortIdentity identity;
        identity.device = device;
        const fs::path path = device.toStdString();
        if (path.parent_path() != m_root / "dev")
            return identity; // not a device the kernel named: sys/ knows nothing of it
        fs::path interface;
        const fs::path usb = usbDevice(path.filename(), &interface);
        if (usb.empty())
            return identity;
        identity.location = QString::fromStdString(interface.filename().string());
        identity.vendorId = attribute(usb, "idVendor").toLower();
        identity.productId = attribute(usb, "idProduct").toLower();
        identity.serialNumber = attribute(usb, "serial");
        identity.manufacturer = attribute(usb, "manufacturer");
        identity.product = attribute(usb, "product");
        return identity;
    }

    QList<PortIdentity> identities() override
    {
        QList<PortIdentity> all;
        for (const QString &port : serialPortList(QString::fromStdString(m_root.string())))
            all << identify(port);
        return all;
    }

    // The device a chain of links leads to (by-id, by-path, serial0, a user's own), named as in
    // dev/: it stops at a port's name in a dev folder, which may itself be a link (the
    // simulator's /dev/ttyACM0 to its pseudo-terminal, a test's tree), as the numbering has it.
    fs::path follow(fs::path path) const
    {
        for (int i = 0; i < kMaxLinks; ++i) {
            path = tidy(path);
            std::error_code error;
            if (!fs::is_symlink(path, error) ||
                (path.parent_path().filename() == "dev" &&
                 isPortName(QString::fromStdString(path.filename().string()))))
                return path;
            const fs::path target = fs::read_symlink(path, error);
            if (error)
                return path;
            path = target.is_absolute() ? target : path.parent_path() / target;
        }
        return path;
    }

private:
    // The path with its folder's links resolved, in the form the port list gives for dev/.
    fs::path tidy(const fs::path &path) const
    {
        std::error_code error;
        const fs::path folder =
            fs::weakly_canonical(fs::absolute(path, error).parent_path(), error);
        if (error)
            return path.lexically_normal();
        if (folder == fs::weakly_canonical(m_root / "dev", error))
            return m_root / "dev" / path.filename();
        return folder / path.filename();
    }

    // The USB device a tty hangs off: the first folder above its device with a vendor id, in
    // sys/ (a port that is not USB has none); and in *interface the folder below it, the USB
    // interface, named by its place ("1-1.2:1.0": bus 1, port 2 of the hub on its port 1,
    // configuration 1, interface 0).
    fs::path usbDevice(const fs::path &tty, fs::path *interface) const
    {
        std::error_code error;
        const fs::path sys = fs::canonical(m_root / "sys", error);
        fs::path folder = fs::canonical(m_root / "sys/class/tty" / tty / "device", error);
        if (error || tty.empty())
            return {};
        for (; folder != sys && folder.has_relative_path(); folder = folder.parent_path()) {
            if (fs::exists(folder / "idVendor", error) && fs::exists(folder / "idProduct", error))
                return folder;
            *interface = folder;
        }
        return {};
    }

    // A sysfs attribute as one line of text: a device's strings are its own, and a line break
    // in one must not break the lines it is written into.
    static QString attribute(const fs::path &folder, const char *name)
    {
        QFile file(QString::fromStdString((folder / name).string()));
        if (!file.open(QIODevice::ReadOnly))
            return QString();
        return QString::fromUtf8(file.read(4096)).simplified();
    }

    fs::path m_root;
};

} // namespace

PortIdentity identify(const QString &device, const QString &root)
{
    SysfsPorts ports(root);
    const fs::path followed = ports.follow(device.toStdString());
    std::error_code error;
    if (!fs::exists(followed, error))
        return PortIdentity{device, {}, {}, {}, {}, {}, {}};
    return ports.identify(QString::fromStdString(followed.string()));
}

PortIdentity pinBoard(const PortIdentity &board, const QString &root)
{
    SysfsPorts ports(root);
    return pinBoard(board, ports);
}

QString resolvePort(const QString &name, const QString &root)
{
    SysfsPorts ports(root);
    return resolvePort(name, ports);
}

QString findBoard(const PortIdentity &board, const QString &root)
{
    SysfsPorts ports(root);
    return findBoard(board, ports);
}

} // namespace board
