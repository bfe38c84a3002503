#include "platform/typing.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

namespace {

void postKey(QWidget *target, int key, Qt::KeyboardModifiers modifiers, const QString &text)
{
    QCoreApplication::postEvent(target, new QKeyEvent(QEvent::KeyPress, key, modifiers, text));
    QCoreApplication::postEvent(target, new QKeyEvent(QEvent::KeyRelease, key, modifiers, text));
}

int keyForControl(QChar ch)
{
    switch (ch.unicode()) {
    case u'\r':
    case u'\n':
        return Qt::Key_Return;
    case u'\t':
        return Qt::Key_Tab;
    case u'\b':
        return Qt::Key_Backspace;
    default:
        return 0;
    }
}

} // namespace

bool Typing::typeText(const QString &text)
{
    return typeTextInto(QApplication::focusWidget(), text);
}

bool Typing::typeTextInto(QWidget *focus, const QString &text)
{
    if (!focus)
        return false;
    // Text fields insert a whole run of printable characters from one event, each as itself; one
    // event per character would make a long text cost a relayout per character.
    qsizetype runStart = 0;
    auto flushRun = [&](qsizetype end) {
        if (end > runStart)
            postKey(focus, 0, Qt::NoModifier, text.mid(runStart, end - runStart));
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text.at(i);
        if (ch.isPrint())
            continue;
        flushRun(i);
        postKey(focus, keyForControl(ch), Qt::NoModifier, QString(ch));
        runStart = i + 1;
    }
    flushRun(text.size());
    return true;
}

bool Typing::typeChord(Qt::KeyboardModifiers modifiers, Qt::Key key)
{
    QWidget *focus = QApplication::focusWidget();
    if (!focus)
        return false;
    QString text;
    if (modifiers == Qt::ControlModifier && key >= Qt::Key_A && key <= Qt::Key_Z)
        text = QChar(char16_t(key - Qt::Key_A + 1)); // the control character the chord types
    postKey(focus, key, modifiers, text);
    return true;
}
