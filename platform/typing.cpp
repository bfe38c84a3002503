#include "platform/typing.h"

#include <QApplication>
#include <QKeyEvent>
#include <QList>
#include <QPointer>
#include <QScopeGuard>
#include <QWidget>

namespace {

struct Keystroke
{
    int key;
    Qt::KeyboardModifiers modifiers;
    QString text;
};

// The synthesised keystroke being delivered right now, if any (nested deliveries restore the
// outer one).
const Keystroke *s_delivering = nullptr;

// A key press that the program sends is offered to the shortcuts first, as a typed one is; a
// synthesised Ctrl+C on a control that ignores it would reach the frame's own Ctrl+C, which types
// it again, without end. While a synthesised keystroke is delivered, its shortcut is overridden:
// the key goes to the control, and from there only to its parents.
class ShortcutBlocker : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (s_delivering && event->type() == QEvent::ShortcutOverride) {
            const auto *key = static_cast<QKeyEvent *>(event);
            if (key->key() == s_delivering->key && key->modifiers() == s_delivering->modifiers) {
                event->accept();
                return true;
            }
        }
        return false;
    }
};

void ensureBlocker()
{
    static QPointer<ShortcutBlocker> blocker;
    if (!blocker && qApp) {
        blocker = new ShortcutBlocker(qApp);
        qApp->installEventFilter(blocker);
    }
}

// Queued, so the call returns before the control has the keys; delivered in order, each press
// followed by its release, while the blocker holds off the shortcuts.
void post(QWidget *target, QList<Keystroke> keys)
{
    if (keys.isEmpty())
        return;
    ensureBlocker();
    QMetaObject::invokeMethod(
        target,
        [guard = QPointer<QWidget>(target), keys = std::move(keys)] {
            const Keystroke *outer = s_delivering;
            const auto done = qScopeGuard([outer] { s_delivering = outer; });
            for (const Keystroke &k : keys) {
                if (!guard)
                    return;
                s_delivering = &k;
                QKeyEvent press(QEvent::KeyPress, k.key, k.modifiers, k.text);
                QCoreApplication::sendEvent(guard, &press);
                if (!guard)
                    return;
                QKeyEvent release(QEvent::KeyRelease, k.key, k.modifiers, k.text);
                QCoreApplication::sendEvent(guard, &release);
            }
        },
        Qt::QueuedConnection);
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

bool Typing::typeTextInto(QWidget *focus, const QString &text)
{
    if (!focus)
        return false;
    // Text fields insert a whole run of printable characters from one event, each as itself; one
    // event per character would make a long text cost a relayout per character.
    QList<Keystroke> keys;
    qsizetype runStart = 0;
    auto flushRun = [&](qsizetype end) {
        if (end > runStart)
            keys.append({0, Qt::NoModifier, text.mid(runStart, end - runStart)});
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text.at(i);
        if (ch.isPrint())
            continue;
        flushRun(i);
        keys.append({keyForControl(ch), Qt::NoModifier, QString(ch)});
        runStart = i + 1;
    }
    flushRun(text.size());
    post(focus, std::move(keys));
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
    post(focus, {{key, modifiers, text}});
    return true;
}
