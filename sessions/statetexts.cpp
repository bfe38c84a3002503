#include "sessions/statetexts.h"

std::optional<StateTexts> stateTexts(SessionKind kind, qint16 state)
{
    const QString prefix = kind == SessionKind::Client
                               ? QStringLiteral("  TCP Window - ")
                               : QStringLiteral("  Accept Connection Window - ");
    switch (state) {
    case 0:
        if (kind == SessionKind::Client)
            return StateTexts{prefix + "Not Connected", "TCP, Not Connected"};
        return StateTexts{prefix + "Not Listening", "TCP, Not Listening"};
    case 1:
    case 7:
        return StateTexts{prefix + "Connected to ", "TCP, Connected to ", true};
    case 2:
        return StateTexts{prefix + "Listening for Connections", "TCP, Listening"};
    case 3:
        return StateTexts{prefix + "Connection Pending", "TCP, Pending"};
    case 4:
        return StateTexts{prefix + "Resolving Host", "TCP, Resolving"};
    case 6:
        return StateTexts{prefix + "Connecting to ", "TCP, Connecting to ", true};
    case 8:
        return StateTexts{prefix + "Closing Connection", "TCP, Closing Connection"};
    case 9:
        return StateTexts{prefix + "Error", "TCP, Error"};
    default:
        return std::nullopt;
    }
}
