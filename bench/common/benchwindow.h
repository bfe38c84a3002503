#pragma once

#include "app/registry/sessionregistry.h"
#include "platform/imagelist.h"

#include <QTreeWidget>

class ConnectSession;

// What one client session window needs around it when a benchmark drives it alone: the list and
// the registry it enters itself in. The window stays when closed, so that the benchmark decides
// when it goes.
class BenchWindow
{
public:
    explicit BenchWindow(QObject *app);

    ConnectSession *open(); // the caller owns it

private:
    QTreeWidget m_list;
    ImageList m_images;
    SessionRegistry m_registry;
};
