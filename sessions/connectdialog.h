#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QRect;
class QLineEdit;
class QPushButton;

// frmConnect: asks for a host and a port and hands both, as typed, to the socket in wsTarget.
class ConnectDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ConnectDialog(QWidget *parent);

signals:
    // The socket refused the host and port at once, as a socket error; it stays as it was.
    void connectFailed(int number, const QString &description);

private:
    QLabel *addLabel(const QString &text, const QString &name, const QRect &geometry);
    // The field the label names, as its buddy.
    QLineEdit *addField(QLabel *label, const QString &name, const QRect &geometry,
                        const QString &accessibleName);
    void okClicked();
    void fitLabels();

    QLabel *m_hostLabel;
    QLineEdit *m_host;
    QLabel *m_portLabel;
    QLineEdit *m_port;
    QPushButton *m_ok;
    QPushButton *m_cancel;
};
