#pragma once

// Limits a reading passes or fails (--limits LO:HI): a reading from LO to HI passes; one
// outside them, and every "X", fails.
//
// parseLimits   "LO:HI" as typed: whole numbers a reading can be, LO not above HI; otherwise
//               none, and why in *error.
// withinLimits  whether `reading` (none: an "X") passes.

#include <QString>
#include <optional>

namespace panel {

struct Limits
{
    int lo = 0, hi = 0;
    bool operator==(const Limits &) const = default;
};

std::optional<Limits> parseLimits(const QString &text, QString *error);
bool withinLimits(const Limits &limits, std::optional<qint16> reading);

} // namespace panel
