/*
 * Registers each PNG rendering under its own size in one icon.
 */
#include "resources/appicon.h"

#include <QString>

QIcon appIcon()
{
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/app/tessalink-%1.png").arg(size), QSize(size, size));
    return icon;
}
