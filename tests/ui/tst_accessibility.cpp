#include "app/aboutdialog.h"
#include "app/mainwindow.h"
#include "sessions/connectdialog.h"
#include "sessions/sessionwindow.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QLineEdit>
#include <QMdiArea>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

// Every control a user can reach has a name a screen reader can say.
class TestAccessibility : public QObject
{
    Q_OBJECT

private slots:
    void everyControlIsNamed();

private:
    QStringList unnamed(QWidget *root);
};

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
        if (!iface || iface->text(QAccessible::Name).trimmed().isEmpty())
            missing << QString("%1 (%2)").arg(w->objectName(), w->metaObject()->className());
    }
    return missing;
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
