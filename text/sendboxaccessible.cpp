/*
 * Lets assistive technology edit a SendBox, while reading goes through the inherited text
 * interface. Each edit becomes one replace() call on the box, with offsets clamped to the text: a
 * deletion puts in an empty text, an insertion replaces an empty range.
 */
#include "sendboxaccessible.h"

#include "text/sendbox.h"

SendBoxAccessible::SendBoxAccessible(SendBox *box) : TextAccessible(box) {}

void SendBoxAccessible::install()
{
    installFor<SendBox, SendBoxAccessible>();
}

SendBox *SendBoxAccessible::box() const
{
    return static_cast<SendBox *>(widget());
}

void *SendBoxAccessible::interface_cast(QAccessible::InterfaceType t)
{
    if (t == QAccessible::EditableTextInterface)
        return static_cast<QAccessibleEditableTextInterface *>(this);
    return TextAccessible::interface_cast(t);
}

QAccessible::State SendBoxAccessible::state() const
{
    QAccessible::State s = TextAccessible::state();
    s.editable = true;
    s.readOnly = false;
    return s;
}

void SendBoxAccessible::deleteText(int startOffset, int endOffset)
{
    box()->replace(clampOffset(startOffset), clampOffset(endOffset), {});
}

void SendBoxAccessible::insertText(int offset, const QString &text)
{
    // Clamped once and used for both ends, so that nothing is removed.
    const int at = clampOffset(offset);
    box()->replace(at, at, text);
}

void SendBoxAccessible::replaceText(int startOffset, int endOffset, const QString &text)
{
    box()->replace(clampOffset(startOffset), clampOffset(endOffset), text);
}
