#pragma once

#include "text/editbuffer.h"
#include "text/textview.h"
#include "text/undostack.h"

// The editable box of text to send. It keeps its text in an EditBuffer, so typing, moving,
// selecting and scrolling cost about the same in a text of 16 MiB, with or without line breaks,
// as in a short one; only reading the whole text back is proportional to it.
//
// Its interface follows QPlainTextEdit's, but the text reads back exactly as it was put in: Enter
// types CR LF, and a CR, LF or CR LF pasted or set stays what it was; each shows as a line break.
// setPlainText() and clear() start a new undo history.
class SendBox : public TextView
{
    Q_OBJECT

public:
    explicit SendBox(QWidget *parent);

    QString toPlainText() const;
    void setPlainText(const QString &text);
    void clear();
    // At the caret, in place of the selection; the caret ends after it.
    void insertPlainText(const QString &text);
    bool isEmpty() const;
    // The whole text, taken without a copy; the box is empty afterwards, with a new undo history.
    EditBuffer takeText();
    // A text given (back) to the box, as setPlainText() would set it.
    void giveText(EditBuffer text);

    // Replaces [from, to) with text: what typing, deleting and pasting do, undoable.
    void replace(qsizetype from, qsizetype to, const QString &text);
    bool isReadOnly() const override { return false; }
    void replaceText(qsizetype from, qsizetype to, const QString &text) override; // replace()

    void cut();
    void paste();
    void undo();
    void redo();
    bool isUndoAvailable() const;
    bool isRedoAvailable() const;

    QMenu *createStandardContextMenu() override; // the caller owns it
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    const EditBuffer &buffer() const { return static_cast<const EditBuffer &>(store()); }

signals:
    void textChanged();
    // A step that could not get memory failed alone; line says so in words for the log.
    void stepFailed(const QString &line);

protected:
    bool overridesShortcut(QKeyEvent *e) const override;
    void keyPressEvent(QKeyEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void inputMethodEvent(QInputMethodEvent *e) override;
    void paintEvent(QPaintEvent *e) override;

private:
    EditBuffer &editBuffer() { return static_cast<EditBuffer &>(mutableStore()); }
    using Kind = UndoStack::Kind;
    using Source = EditBuffer::Source;
    void edit(qsizetype from, qsizetype to, const QString &text, Kind kind,
              Source source = Source::Kept);
    void apply(qsizetype position, qsizetype removeCount, const QString &text, qsizetype anchor,
               qsizetype caret, Source source = Source::Kept);
    void typeText(const QString &text);
    void deleteBack(bool word);
    void deleteForward(bool word);
    void deleteSelection();
    void startOver(const QString &text);
    void pasteFrom(int clipboardMode);

    UndoStack m_undoStack;
    QString m_preedit;
};
