#include "sessions/portnumber.h"

#include <QLocale>
#include <QRegularExpression>

#include <cmath>
#include <limits>

namespace {

std::optional<double> parse(const QString &text)
{
    static const QRegularExpression numeric(
        QStringLiteral("^\\s*[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?\\s*$"));
    if (!numeric.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const double value = QLocale::c().toDouble(text.trimmed(), &ok);
    // The text has a number's form, so the only failure left is a value beyond double's range:
    // still a number, only out of range for a port.
    if (!ok)
        return std::numeric_limits<double>::infinity();
    return value;
}

} // namespace

bool PortNumber::isNumeric(const QString &text)
{
    return parse(text).has_value();
}

std::optional<qint32> PortNumber::toInt32(const QString &text)
{
    const std::optional<double> value = parse(text);
    if (!value)
        return std::nullopt;
    // nearbyint rounds to nearest with ties to even in the default rounding mode.
    const double rounded = std::nearbyint(*value);
    if (!(rounded >= std::numeric_limits<qint32>::min() &&
          rounded <= std::numeric_limits<qint32>::max()))
        return std::nullopt;
    return qint32(rounded);
}
