#include "platform/dialogwindow.h"

#include <QDialog>
#include <QEvent>
#include <QLayout>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

namespace {

const char *const Prepared = "tessalinkDialogPrepared";

// Lives as the dialog's child, so it goes with it.
class ComeBack : public QObject
{
public:
    explicit ComeBack(QDialog *dialog) : QObject(dialog), m_dialog(dialog)
    {
        dialog->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // By type first: a dialog being destroyed still sends events, and is no dialog by then.
        switch (event->type()) {
        case QEvent::Show:
            if (watched == parent())
                fixSize();
            break;
        case QEvent::WindowStateChange:
            // After the state change has been taken in, so that asking for the normal state
            // maps the window again.
            if (watched == parent() && m_dialog && m_dialog->isMinimized())
                QTimer::singleShot(0, this, &ComeBack::restore);
            break;
        default:
            break;
        }
        return false;
    }

private:
    // A window of one size cannot be maximised: window managers that ignore the hints on buttons
    // still offer no maximise then. Done as it is shown, once the dialog has its layout; a
    // message box fixes its own size then.
    void fixSize()
    {
        if (qobject_cast<QMessageBox *>(m_dialog.data()))
            return;
        if (QLayout *layout = m_dialog->layout()) {
            layout->setSizeConstraint(QLayout::SetFixedSize);
            layout->activate();
        } else {
            m_dialog->setFixedSize(m_dialog->size());
        }
    }

    void restore()
    {
        if (!m_dialog || !m_dialog->isVisible())
            return;
        // The owner first: a window manager that minimised both restores a dialog only with it.
        if (QWidget *parent = m_dialog->parentWidget()) {
            QWidget *owner = parent->window();
            if (owner->isMinimized())
                owner->setWindowState(owner->windowState() & ~Qt::WindowMinimized);
        }
        if (m_dialog->isMinimized())
            m_dialog->setWindowState(m_dialog->windowState() & ~Qt::WindowMinimized);
        m_dialog->raise();
        m_dialog->activateWindow();
    }

    QPointer<QWidget> m_dialog;
};

} // namespace

void DialogWindow::prepare(QDialog *dialog)
{
    if (!dialog || dialog->property(Prepared).toBool())
        return;
    dialog->setProperty(Prepared, true);
    // Customised, so the toolkit adds no buttons of its own; what the dialog had stays.
    const Qt::WindowFlags flags = (dialog->windowFlags() | Qt::CustomizeWindowHint) &
                                  ~(Qt::WindowMinMaxButtonsHint | Qt::WindowFullscreenButtonHint);
    if (flags != dialog->windowFlags())
        dialog->setWindowFlags(flags);
    new ComeBack(dialog);
}
