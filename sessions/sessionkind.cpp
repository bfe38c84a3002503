#include "sessions/sessionkind.h"

std::optional<SessionCommand> sessionCommand(int code)
{
    // The enum's underlying type is int, so casting any code is well defined: 2 returns Connect, 7
    // matches no case and ends at nullopt.
    switch (SessionCommand(code)) {
    case SessionCommand::Disconnect:
    case SessionCommand::Connect:
    case SessionCommand::Listen:
        return SessionCommand(code);
    }
    return std::nullopt;
}

const SessionDescription &describe(SessionKind kind)
{
    static const SessionDescription client{
        QStringLiteral("frmConnectSession"),
        QStringLiteral("1"),
        QStringLiteral("TCP"),
        QStringLiteral("  TCP Window - "),
        QStringLiteral("  TCP Window - Not Connected"),
        QStringLiteral("TCP, Not Connected"),
        QStringLiteral("DISCONNECTED"),
        QStringLiteral("Frame2"),
        SessionDescription::TabOrder::SendBoxFirst,
    };
    static const SessionDescription listening{
        QStringLiteral("frmAcceptSession"),
        QStringLiteral("2"),
        QStringLiteral("INCOMING"),
        QStringLiteral("  Accept Connection Window - "),
        QStringLiteral("  Accept Connection Window - Not Listening"),
        QStringLiteral("TCP, Not Listening"),
        QStringLiteral("INCOMING"),
        QStringLiteral("Frame3"),
        SessionDescription::TabOrder::LogFirst,
    };
    return kind == SessionKind::Client ? client : listening;
}
