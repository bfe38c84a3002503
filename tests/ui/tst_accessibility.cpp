#include "app/aboutdialog.h"
#include "app/mainwindow.h"
#include "sessions/connectdialog.h"
#include "sessions/sessionwindow.h"
#include "tests/support/controls.h"
#include "text/logview.h"
#include "text/sendbox.h"

#include <algorithm>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QTest>
#include <QTextEdit>
#include <QToolBar>
#include <QToolButton>

// Every control a user can reach has a name a screen reader can say, and every text shown on the
// screen can be read by one.
class TestAccessibility : public QObject
{
    Q_OBJECT

private slots:
    void everyControlIsNamed();
    void visibleTextCanBeRead();

private:
    QStringList unnamed(QWidget *root);
    QStringList unreadable(QWidget *root);
};

namespace {

// What a screen reader can read of a control: its name, its value and the text of its text
// interface.
QStringList readableTexts(QWidget *w)
{
    QStringList texts;
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(w);
    if (!iface)
        return texts;
    texts << iface->text(QAccessible::Name) << iface->text(QAccessible::Value);
    if (QAccessibleTextInterface *text = iface->textInterface())
        texts << text->text(0, text->characterCount());
    return texts;
}

// The text a control shows on the screen, as the user sees it; empty when it shows none.
QString visibleText(QWidget *w)
{
    if (auto *label = qobject_cast<QLabel *>(w))
        return label->text();
    if (auto *button = qobject_cast<QAbstractButton *>(w))
        return QString(button->text()).remove(QLatin1Char('&'));
    if (auto *group = qobject_cast<QGroupBox *>(w))
        return group->title();
    if (auto *edit = qobject_cast<QLineEdit *>(w))
        return edit->text();
    if (auto *edit = qobject_cast<QTextEdit *>(w))
        return edit->toPlainText();
    if (auto *log = qobject_cast<LogView *>(w))
        return log->text();
    if (auto *box = qobject_cast<SendBox *>(w))
        return box->toPlainText();
    return QString();
}

} // namespace

QStringList TestAccessibility::unnamed(QWidget *root)
{
    QStringList missing;
    const QList<QWidget *> widgets = root->findChildren<QWidget *>();
    for (QWidget *w : widgets) {
        const bool control =
            qobject_cast<QAbstractButton *>(w) || qobject_cast<QLineEdit *>(w) ||
            (qobject_cast<QAbstractScrollArea *>(w) && !qobject_cast<QMdiArea *>(w)) ||
            w->focusPolicy() != Qt::NoFocus;
        if (!control || !w->isVisibleTo(root) || w->objectName().startsWith("qt_"))
            continue;
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(w);
        // A control that shows text of its own is read by that text.
        if (!iface || (iface->text(QAccessible::Name).trimmed().isEmpty() &&
                       visibleText(w).trimmed().isEmpty()))
            missing << QString("%1 (%2)").arg(w->objectName(), w->metaObject()->className());
    }
    return missing;
}

QStringList TestAccessibility::unreadable(QWidget *root)
{
    QStringList missing;
    for (QWidget *w : root->findChildren<QWidget *>()) {
        if (!w->isVisibleTo(root) || w->objectName().startsWith("qt_"))
            continue;
        const QString shown = visibleText(w);
        if (shown.trimmed().isEmpty())
            continue;
        const QStringList readable = readableTexts(w);
        const bool found = std::any_of(readable.begin(), readable.end(), [&](const QString &t) {
            return t.trimmed() == shown.trimmed();
        });
        // Text of its own is never replaced by a name (text boxes keep the name of their field).
        const bool ownText =
            qobject_cast<QLabel *>(w) || qobject_cast<QAbstractButton *>(w) ||
            qobject_cast<QGroupBox *>(w) ||
            (qobject_cast<QTextEdit *>(w) && static_cast<QTextEdit *>(w)->isReadOnly());
        if (ownText && !w->accessibleName().isEmpty() && w->accessibleName() != shown)
            missing << QString("%1 (%2) shows \"%3\" but is named \"%4\"")
                           .arg(w->objectName(), w->metaObject()->className(), shown,
                                w->accessibleName());
        else if (!found)
            missing << QString("%1 (%2) shows \"%3\" but reads \"%4\"")
                           .arg(w->objectName(), w->metaObject()->className(), shown,
                                readable.join("\" / \""));
    }
    return missing;
}

void TestAccessibility::visibleTextCanBeRead()
{
    MainWindow frame;
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    SessionWindow *client = frame.openSessionWindow(SessionKind::Client);
    SessionWindow *listening = frame.openSessionWindow(SessionKind::Listening);
    client->appendLog(u"Connection established to 127.0.0.1");
    sendBox(client)->setPlainText("typed");
    titleBar(client)->setText("  TCP Window - Connected to 127.0.0.1:6379");
    QStringList missing = unreadable(&frame);

    ConnectDialog connect(&frame);
    hostField(&connect)->setText("example.org");
    connect.show();
    missing += unreadable(&connect);
    AboutDialog about(&frame);
    about.show();
    missing += unreadable(&about);
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join("\n")));
    // The title bar is read by its name, as a label is.
    QCOMPARE(readableTexts(titleBar(client)).value(0),
             QString("  TCP Window - Connected to 127.0.0.1:6379"));
    QCOMPARE(readableTexts(titleBar(listening)).value(0),
             QString("  Accept Connection Window - Not Listening"));
}

void TestAccessibility::everyControlIsNamed()
{
    MainWindow frame;
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    frame.openSessionWindow(SessionKind::Client);
    frame.openSessionWindow(SessionKind::Listening);
    QStringList missing = unnamed(&frame);

    ConnectDialog connect(&frame);
    connect.show();
    missing += unnamed(&connect);
    AboutDialog about(&frame);
    about.show();
    missing += unnamed(&about);

    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(", ")));
    // The toolbar's buttons show pictures only; their names come from their keys.
    for (QToolButton *b : frame.findChild<QToolBar *>("tb1")->findChildren<QToolButton *>()) {
        if (b->defaultAction() && !b->defaultAction()->isSeparator())
            QVERIFY(!QAccessible::queryAccessibleInterface(b)->text(QAccessible::Name).isEmpty());
    }
}

QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
