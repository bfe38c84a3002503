#pragma once

#include "platform/dialogs.h"

#include <QDialog>
#include <QPointer>
#include <QQueue>
#include <QString>
#include <QStringList>
#include <QTest>

#include <functional>
#include <utility>

// Answers message boxes, prompts and modal dialogs from a script and records every call, so tests
// drive modal flows without a real modal loop. A question, prompt or dialog with no scripted answer
// fails the running test where it is asked, and is answered as No, Cancel or a reject.
class ScriptedDialogs : public Dialogs
{
public:
    struct Call
    {
        QString kind; // "notice", "question", "prompt", "dialog"
        QString text;
        QString title;
        QString defaultAnswer;
    };

    ScriptedDialogs() { Dialogs::setInstance(this); }
    ~ScriptedDialogs() override { Dialogs::setInstance(nullptr); }

    QList<Call> calls;
    QQueue<bool> questionAnswers;
    QQueue<QString> promptAnswers; // an empty text stands for Cancel, as the prompt gives it
    QQueue<std::function<void(QDialog &)>> dialogScripts;
    int unanswered = 0;

    void notice(QWidget *, const QString &text, const QString &title) override
    {
        calls.append({"notice", text, title, {}});
    }
    bool question(QWidget *, const QString &text, const QString &title) override
    {
        calls.append({"question", text, title, {}});
        if (questionAnswers.isEmpty()) {
            unscripted("question", title, text);
            return false;
        }
        return questionAnswers.dequeue();
    }
    QString prompt(QWidget *, const QString &text, const QString &title,
                   const QString &defaultAnswer) override
    {
        calls.append({"prompt", text, title, defaultAnswer});
        if (promptAnswers.isEmpty()) {
            unscripted("prompt", title, text);
            return QString();
        }
        return promptAnswers.dequeue();
    }
    int exec(QDialog &dialog) override
    {
        calls.append({"dialog", dialog.objectName(), dialog.windowTitle(), {}});
        if (dialogScripts.isEmpty()) {
            unscripted("dialog", dialog.windowTitle(), dialog.objectName());
            return QDialog::Rejected;
        }
        // The dialog is shown as a real window while the script acts on it, then closed. The
        // script may destroy the dialog's parent, and the dialog with it.
        QPointer<QDialog> guard(&dialog);
        dialog.show();
        dialogScripts.dequeue()(dialog);
        if (!guard)
            return QDialog::Rejected;
        if (dialog.isVisible())
            dialog.reject();
        return dialog.result();
    }

    QStringList kinds() const
    {
        QStringList k;
        for (const Call &c : calls)
            k << c.kind;
        return k;
    }

private:
    void unscripted(const char *kind, const QString &title, const QString &text)
    {
        ++unanswered;
        const QByteArray message =
            QByteArray("unscripted ") + kind + " \"" + title.toUtf8() + "\": " + text.toUtf8();
        QTest::qFail(message.constData(), __FILE__, __LINE__);
    }
};

// ScriptedDialogs that can also act from inside a prompt or a question, before it answers, the way
// a real modal loop lets other things happen while it waits for the user.
class ActingDialogs : public ScriptedDialogs
{
public:
    std::function<void()> duringPrompt;
    std::function<void()> duringQuestion;

    QString prompt(QWidget *parent, const QString &text, const QString &title,
                   const QString &defaultAnswer) override
    {
        if (duringPrompt)
            std::exchange(duringPrompt, {})();
        return ScriptedDialogs::prompt(parent, text, title, defaultAnswer);
    }
    bool question(QWidget *parent, const QString &text, const QString &title) override
    {
        if (duringQuestion)
            std::exchange(duringQuestion, {})();
        return ScriptedDialogs::question(parent, text, title);
    }
};
