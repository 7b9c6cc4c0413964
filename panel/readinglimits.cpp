/*
 * Turns a typed LO:HI into a checked range and tests readings against it, both ends included.
 */
#include "readinglimits.h"

#include <QStringList>

namespace panel {

std::optional<Limits> parseLimits(const QString &text, QString *error)
{
    const QStringList halves = text.split(u':');
    bool loOk = false, hiOk = false;
    // Without exactly two halves, as in "5" or "1:2:3", loOk and hiOk stay false, so the check
    // below refuses the text.
    const int lo = halves.size() == 2 ? halves[0].trimmed().toInt(&loOk) : 0;
    const int hi = halves.size() == 2 ? halves[1].trimmed().toInt(&hiOk) : 0;
    // A reading is a 16-bit number: a limit beyond one is a typing slip.
    const auto inRange = [](int v) { return v >= -32768 && v <= 32767; };
    if (!loOk || !hiOk || !inRange(lo) || !inRange(hi)) {
        *error = QStringLiteral("%1: LO:HI needs two whole numbers from -32768 to 32767").arg(text);
        return std::nullopt;
    }
    if (lo > hi) {
        *error = QStringLiteral("%1: LO is above HI").arg(text);
        return std::nullopt;
    }
    return Limits{lo, hi};
}

bool withinLimits(const Limits &limits, std::optional<qint16> reading)
{
    // The optional is tested first, since an empty one must not be dereferenced.
    return reading && *reading >= limits.lo && *reading <= limits.hi;
}

} // namespace panel
