#pragma once

#include "text/textaccessible.h"

class SendBox;

// What a screen reader sees of a SendBox: editable multi-line text, which it can also change.
class SendBoxAccessible : public TextAccessible, public QAccessibleEditableTextInterface
{
public:
    explicit SendBoxAccessible(SendBox *box);

    // Gives every SendBox this interface from now on; safe to call repeatedly.
    static void install();

    void *interface_cast(QAccessible::InterfaceType t) override;
    QAccessible::State state() const override;

    void deleteText(int startOffset, int endOffset) override;
    void insertText(int offset, const QString &text) override;
    void replaceText(int startOffset, int endOffset, const QString &text) override;

private:
    SendBox *box() const;
};
