#include "sessions/connectdialog.h"

#include "net/socketcontrol.h"
#include "platform/focusframe.h"
#include "platform/palette.h"
#include "platform/twips.h"
#include "sessions/wstarget.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>

ConnectDialog::ConnectDialog(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName("frmConnect");
    setWindowTitle("Winsock Connect");
    setModal(true);
    setFixedSize(Twips::px(4950), Twips::px(1380));
    Palette::fill(this, Palette::Form);

    m_hostLabel = addLabel("Hostname or IP Address :", "Label1", Twips::rect(90, 165, 1800, 195));
    m_host = addField(m_hostLabel, "txtHost", Twips::rect(1935, 135, 2805, 285),
                      tr("Hostname or IP Address"));
    m_portLabel = addLabel("Port Number :", "Label2", Twips::rect(915, 495, 975, 195));
    m_port =
        addField(m_portLabel, "txtPortNo", Twips::rect(1935, 465, 2805, 285), tr("Port Number"));

    m_ok = new QPushButton("O&k", this);
    m_ok->setObjectName("cmdOk");
    m_ok->setGeometry(Twips::rect(1028, 915, 1395, 330));
    m_ok->setDefault(true);
    m_cancel = new QPushButton("Cancel", this);
    m_cancel->setObjectName("cmdCancel");
    m_cancel->setGeometry(Twips::rect(2528, 915, 1395, 330));
    // With the focus on it, Enter presses Cancel; anywhere else Enter is OK.
    m_cancel->setAutoDefault(true);

    for (QPushButton *button : {m_ok, m_cancel})
        FocusFrameStyle::apply(button);
    fitLabels();

    setTabOrder(m_host, m_port);
    setTabOrder(m_port, m_ok);
    setTabOrder(m_ok, m_cancel);
    m_host->setFocus(Qt::OtherFocusReason);

    connect(m_ok, &QPushButton::clicked, this, &ConnectDialog::okClicked);
    // Esc rejects a QDialog by itself; Cancel does the same.
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// A label takes its laid-out top left and sizes itself to its text (fitLabels places it after).
QLabel *ConnectDialog::addLabel(const QString &text, const QString &name, const QRect &geometry)
{
    auto *label = new QLabel(text, this);
    label->setObjectName(name);
    label->move(geometry.topLeft());
    label->adjustSize();
    return label;
}

QLineEdit *ConnectDialog::addField(QLabel *label, const QString &name, const QRect &geometry,
                                   const QString &accessibleName)
{
    auto *field = new QLineEdit(this);
    field->setObjectName(name);
    field->setGeometry(geometry);
    field->setAccessibleName(accessibleName);
    label->setBuddy(field);
    return field;
}

void ConnectDialog::okClicked()
{
    const QString host = m_host->text();
    const QString port = m_port->text();
    // The window that opened the dialog may have closed meanwhile; then there is nothing to
    // connect.
    if (wsTarget) {
        try {
            wsTarget->connectToHost(host, port);
        } catch (const SocketException &e) {
            // A control that is not closed refuses at once; whoever opened the dialog says why
            // nothing happened.
            emit connectFailed(e.number(), e.description());
        }
    }
    accept();
}

// The labels end where the fields begin, and size themselves to their text. Where the system font
// needs more room than the laid-out labels have, the fields, the buttons and the dialog move over
// by the difference, so no label is hidden under its field.
void ConnectDialog::fitLabels()
{
    const int labelsEnd = Twips::px(1890);
    const int needed = std::max(
        {labelsEnd, Twips::px(90) + m_hostLabel->width(), Twips::px(915) + m_portLabel->width()});
    const int shift = needed - labelsEnd;
    for (QLabel *label : {m_hostLabel, m_portLabel})
        label->move(needed - label->width(), label->y());
    if (shift <= 0)
        return;
    for (QWidget *w : {static_cast<QWidget *>(m_host), static_cast<QWidget *>(m_port)})
        w->move(w->x() + shift, w->y());
    for (QWidget *w : {static_cast<QWidget *>(m_ok), static_cast<QWidget *>(m_cancel)})
        w->move(w->x() + shift / 2, w->y());
    setFixedSize(width() + shift, height());
}
