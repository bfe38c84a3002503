#pragma once

#include "text/textaccessible.h"

class LogView;

// What a screen reader sees of a LogView: read-only multi-line text with caret and selection,
// as it sees a read-only plain text edit.
class LogAccessible : public TextAccessible
{
public:
    explicit LogAccessible(LogView *view);

    // Gives every LogView this interface from now on; safe to call repeatedly.
    static void install();

    QAccessible::State state() const override;
};
