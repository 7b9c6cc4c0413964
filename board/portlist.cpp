#include "portlist.h"

#include <QFile>
#include <algorithm>
#include <filesystem>
#include <map>

namespace fs = std::filesystem;

namespace board {

// In numbering order. The USB devices come first, so that a board keeps its number whatever the
// machine has on board. The system-on-chip families are those that Debian's arm64 and armhf
// kernels name, each found on boards Debian runs on; no chip has two of them, so their order
// among themselves only has to be fixed. The chips whose UARTs are 8250-compatible (Allwinner,
// Rockchip, TI's newer driver, the Pi's mini UART) need no entry: they are ttyS*.
static constexpr const char *families[] = {
    "ttyACM", // USB, CDC-ACM: the board itself
    "ttyUSB", // USB-to-serial adapters
    "ttyS",   // 8250-compatible UARTs, counted only with a UART behind them
    "ttyAMA", // Arm's PL011: Raspberry Pi, and most boards built on Arm's own designs
    "ttyAML", // Amlogic Meson
    "ttyLP",  // NXP LPUART: i.MX 8, i.MX 7ULP, Layerscape
    "ttymxc", // NXP i.MX 5, 6, 7 and 8M
    "ttyMSM", // Qualcomm Snapdragon
    "ttyMV",  // Marvell Armada 3700
    "ttyO",   // TI OMAP's older driver (BeagleBoard, BeagleBone)
    "ttyPS",  // Xilinx Zynq
    "ttySAC", // Samsung Exynos
    "ttyTHS", // NVIDIA Tegra's high-speed UART
};

static bool hasUart(const fs::path &root, const std::string &name)
{
    QFile type(QString::fromStdString((root / "sys/class/tty" / name / "type").string()));
    return type.open(QIODevice::ReadOnly) && type.readAll().trimmed() != "0";
}

// The family a name is of (its prefix, an index after it), or none.
static const char *familyOf(const std::string &name)
{
    for (const char *family : families) {
        const std::string prefix = family;
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
            continue;
        const std::string index = name.substr(prefix.size());
        if (index.size() <= 9 &&
            std::all_of(index.begin(), index.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return family;
    }
    return nullptr;
}

bool isPortName(const QString &name)
{
    return familyOf(name.toStdString()) != nullptr;
}

QStringList serialPortList(const QString &root)
{
    const fs::path base = root.toStdString();
    std::error_code error;
    std::map<std::string, std::map<unsigned long, fs::path>> found;
    for (const auto &entry : fs::directory_iterator(base / "dev", error)) {
        const std::string name = entry.path().filename().string();
        const char *family = familyOf(name);
        if (!family)
            continue;
        std::error_code statError;
        if (!fs::is_character_file(entry.path(), statError)) // follows links
            continue;
        const std::string prefix = family;
        if (prefix == "ttyS" && !hasUart(base, name))
            continue;
        found[prefix][std::stoul(name.substr(prefix.size()))] = entry.path();
    }

    QStringList ports;
    for (const char *family : families)
        for (const auto &[index, path] : found[family])
            ports << QString::fromStdString(path.string());
    return ports;
}

} // namespace board
