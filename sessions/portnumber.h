#pragma once

#include <QString>

#include <optional>

// The port prompt's answer: a decimal number with optional sign, surrounding blanks, decimal part
// and exponent. The numeric test and the conversion accept exactly the same texts.
namespace PortNumber {
bool isNumeric(const QString &text);
// Rounded to the nearest integer, an exact half to the even neighbour; nullopt when the value is
// not numeric or lies outside the 32-bit signed range.
std::optional<qint32> toInt32(const QString &text);
} // namespace PortNumber
