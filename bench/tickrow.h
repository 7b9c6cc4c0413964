#pragma once

// The row of the readings log that tick i of a benchmark makes: the clocks and a tick's fields.

#include "readingslog.h"

inline panel::ReadingsLog::Row tickRow(int i)
{
    panel::ReadingsLog::Row row = panel::ReadingsLog::now(panel::ReadingsLog::Event::Read);
    row.port = QStringLiteral("/dev/ttyACM0");
    row.channel = QStringLiteral("0");
    row.reading = QString::number(300 + i % 50);
    row.line = i % 9;
    row.level = i % 2;
    return row;
}
