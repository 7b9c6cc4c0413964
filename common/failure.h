#pragma once

#include <QString>
#include <stdexcept>

namespace common {

// A failure that travels to the event handler that started the work. Its text is a few words
// naming the cause, meant for the operator (the "X" tooltip).
class Failure : public std::runtime_error
{
public:
    explicit Failure(const QString &cause) : std::runtime_error(cause.toStdString()) {}
    QString cause() const { return QString::fromStdString(what()); }
};

// A number that does not fit its target after rounding.
class ConversionError : public Failure
{
public:
    using Failure::Failure;
};

// The serial port could not do what was asked (refused number, open, write, read, unplug).
class PortError : public Failure
{
public:
    using Failure::Failure;
};

} // namespace common
