#pragma once

class QWidget;

// Where the toolbar's session commands go: the frame knows its active session window, the router
// asks it at each click and each tick of its monitor.
class ActiveSession
{
public:
    virtual ~ActiveSession() = default;

    virtual QWidget *activeSessionWindow() const = 0; // nullptr when none is active
};
