#include "platform/dialogs.h"

#include <QDialog>
#include <QInputDialog>
#include <QMessageBox>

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

void StandardDialogs::notice(QWidget *parent, const QString &text, const QString &title)
{
    QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

bool StandardDialogs::question(QWidget *parent, const QString &text, const QString &title)
{
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Yes);
    return box.exec() == QMessageBox::Yes;
}

QString StandardDialogs::prompt(QWidget *parent, const QString &text, const QString &title,
                                const QString &defaultAnswer)
{
    QInputDialog dialog(parent);
    dialog.setWindowTitle(title);
    dialog.setLabelText(text);
    dialog.setTextValue(defaultAnswer);
    dialog.setInputMode(QInputDialog::TextInput);
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    return dialog.textValue();
}

int StandardDialogs::exec(QDialog &dialog)
{
    return dialog.exec();
}
