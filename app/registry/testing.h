#pragma once

#include "app/registry/sessionregistry.h"

// What only tests read; the program itself never does.
class RegistryTesting
{
public:
    // How often each field of the entries was written; the state monitor writes only what changed.
    static SessionRegistry::WriteCounts writeCounts(const SessionRegistry *registry)
    {
        return registry->m_writes;
    }
};
