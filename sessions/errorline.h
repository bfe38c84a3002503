#pragma once

#include <QString>

// A socket error as the log tells it: "Error ", the number in decimal, ": " and the description.
inline QString errorLine(int number, const QString &description)
{
    return QStringLiteral("Error ") + QString::number(number) + QStringLiteral(": ") + description;
}
