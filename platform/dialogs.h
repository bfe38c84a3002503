#pragma once

#include <QString>

class QDialog;
class QWidget;

// Message boxes, the text prompt and modal dialogs go through one interface, so that tests can
// answer them from a script instead of waiting on a real modal loop.
class Dialogs
{
public:
    virtual ~Dialogs() = default;

    // Information icon, OK only.
    virtual void notice(QWidget *parent, const QString &text, const QString &title) = 0;
    // Question icon, Yes and No; true for Yes.
    virtual bool question(QWidget *parent, const QString &text, const QString &title) = 0;
    // A text prompt with OK and Cancel; the text typed, or an empty text on Cancel.
    virtual QString prompt(QWidget *parent, const QString &text, const QString &title,
                           const QString &defaultAnswer) = 0;
    // Runs a dialog modally and returns its result code. The dialog may be destroyed meanwhile,
    // with its parent: an implementation must not touch it after that.
    virtual int exec(QDialog &dialog) = 0;

    // Runs a dialog made with new, through exec(), and deletes it afterwards unless its parent
    // took it along first.
    int runModal(QDialog *dialog);

    static Dialogs &instance();
    static void setInstance(Dialogs *dialogs); // nullptr restores the standard dialogs
};

// QMessageBox, QInputDialog and QDialog::exec().
class StandardDialogs : public Dialogs
{
public:
    void notice(QWidget *parent, const QString &text, const QString &title) override;
    bool question(QWidget *parent, const QString &text, const QString &title) override;
    QString prompt(QWidget *parent, const QString &text, const QString &title,
                   const QString &defaultAnswer) override;
    int exec(QDialog &dialog) override;
};
