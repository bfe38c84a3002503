#pragma once

#include <QPointer>

class SocketControl;

// The socket that the connect dialog connects: set by a client window's Connect command just
// before the dialog opens. Guarded, so a window closed meanwhile leaves it empty, not dangling.
extern QPointer<SocketControl> wsTarget;
