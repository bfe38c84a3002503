#include "platform/dialogs.h"

#include "platform/dialogwindow.h"

#include <QDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>

#include <limits>

namespace {
Dialogs *s_instance = nullptr;
} // namespace

Dialogs &Dialogs::instance()
{
    static StandardDialogs standard;
    return s_instance ? *s_instance : standard;
}

void Dialogs::setInstance(Dialogs *dialogs)
{
    s_instance = dialogs;
}

// Message boxes and prompts live on the heap: their parent window may be destroyed while they are
// open, and a stack object deleted by its parent would be freed twice.
void StandardDialogs::notice(QWidget *parent, const QString &text, const QString &title)
{
    QPointer<QMessageBox> box =
        new QMessageBox(QMessageBox::Information, title, text, QMessageBox::Ok, parent);
    box->setTextFormat(Qt::PlainText);
    box->setDefaultButton(QMessageBox::Ok);
    box->setEscapeButton(QMessageBox::Ok);
    DialogWindow::prepare(box);
    box->exec();
    delete box.data();
}

bool StandardDialogs::question(QWidget *parent, const QString &text, const QString &title)
{
    QPointer<QMessageBox> box = new QMessageBox(QMessageBox::Question, title, text,
                                                QMessageBox::Yes | QMessageBox::No, parent);
    box->setTextFormat(Qt::PlainText);
    box->setDefaultButton(QMessageBox::Yes);
    box->setEscapeButton(QMessageBox::No);
    DialogWindow::prepare(box);
    const int answer = box->exec();
    delete box.data();
    return answer == QMessageBox::Yes;
}

QString StandardDialogs::prompt(QWidget *parent, const QString &text, const QString &title,
                                const QString &defaultAnswer)
{
    QPointer<QInputDialog> dialog = new QInputDialog(parent);
    dialog->setWindowTitle(title);
    dialog->setLabelText(text);
    dialog->setTextValue(defaultAnswer);
    dialog->setInputMode(QInputDialog::TextInput);
    // A line edit holds 32767 characters by default and cuts what is pasted beyond; the answer
    // must come back whole, so that its caller decides what is too long.
    if (auto *field = dialog->findChild<QLineEdit *>())
        field->setMaxLength(std::numeric_limits<int>::max());
    DialogWindow::prepare(dialog);
    const bool accepted = dialog->exec() == QDialog::Accepted;
    const QString answer = accepted && dialog ? dialog->textValue() : QString();
    delete dialog.data();
    return answer;
}

int StandardDialogs::exec(QDialog &dialog)
{
    DialogWindow::prepare(&dialog);
    // QDialog::exec returns by itself when the dialog is destroyed meanwhile.
    return dialog.exec();
}

int Dialogs::runModal(QDialog *dialog)
{
    QPointer<QDialog> guard(dialog);
    const int result = exec(*dialog);
    delete guard.data();
    return result;
}
