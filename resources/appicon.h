#pragma once

#include <QIcon>

// The application icon, built from its PNG renderings at every size.
// Qt's base packages carry no SVG icon engine, so a QIcon made from
// ":/icons/app/tessalink.svg" draws nothing; this one always draws.
QIcon appIcon();
