#include "portlist.h"

#include <QFile>
#include <algorithm>
#include <filesystem>
#include <map>

namespace fs = std::filesystem;

namespace board {

static bool hasUart(const fs::path &root, const std::string &name)
{
    QFile type(QString::fromStdString((root / "sys/class/tty" / name / "type").string()));
    return type.open(QIODevice::ReadOnly) && type.readAll().trimmed() != "0";
}

QStringList serialPortList(const QString &root)
{
    const fs::path base = root.toStdString();
    std::error_code error;
    std::map<std::string, std::map<unsigned long, fs::path>> families;
    for (const auto &entry : fs::directory_iterator(base / "dev", error)) {
        const std::string name = entry.path().filename().string();
        for (const char *family : {"ttyACM", "ttyUSB", "ttyS"}) {
            const std::string prefix = family;
            if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
                continue;
            const std::string index = name.substr(prefix.size());
            if (index.size() > 9 || !std::all_of(index.begin(), index.end(),
                                                 [](char c) { return c >= '0' && c <= '9'; }))
                continue;
            std::error_code statError;
            if (!fs::is_character_file(entry.path(), statError)) // follows links
                continue;
            if (prefix == "ttyS" && !hasUart(base, name))
                continue;
            families[prefix][std::stoul(index)] = entry.path();
        }
    }

    QStringList ports;
    for (const char *family : {"ttyACM", "ttyUSB", "ttyS"})
        for (const auto &[index, path] : families[family])
            ports << QString::fromStdString(path.string());
    return ports;
}

} // namespace board
