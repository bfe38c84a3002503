#pragma once

#include <QString>

#include <optional>

// The two kinds of session window and what sets them apart, in one place: the frame opens and
// enters a window by its kind's description, the window builds itself from it.
enum class SessionKind { Client = 1, Listening = 2 };

// The key-down codes the frame sends to the active session window.
enum class SessionCommand { Disconnect = 1, Connect = 2, Listen = 3 };

// The command a key-down code stands for; other codes stand for none.
std::optional<SessionCommand> sessionCommand(int code);

struct SessionDescription
{
    enum class TabOrder { SendBoxFirst, LogFirst }; // send box, Send, log / log, Send, send box

    QString objectName;    // the window's
    QString tag;           // the window's "Tag", the toolbar monitor's key
    QString keyPrefix;     // the registry key is this and the window handle
    QString titlePrefix;   // every title the state monitor writes starts so
    QString initialTitle;  // the title bar of a new window
    QString initialText;   // the list entry of a new window
    QString initialIcon;   // its picture
    QString sendFrameName; // the "Send Data" group box
    TabOrder tabOrder;
};

const SessionDescription &describe(SessionKind kind);
