#pragma once

// The controls of the frame, the session windows and the connect dialog, found by the object
// names the program gives them.

#include "text/logview.h"
#include "text/sendbox.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QPushButton>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>

// The child of that type and name; a test that looks for a control that is not there stops.
template <typename T> T *control(const QObject *parent, const char *name)
{
    T *found = parent->findChild<T *>(QLatin1String(name));
    if (!found)
        qFatal("%s has no %s", qPrintable(parent->objectName()), name);
    return found;
}

// A session window's controls.
inline LogView *logView(const QObject *window)
{
    return control<LogView>(window, "txtRecv");
}
inline SendBox *sendBox(const QObject *window)
{
    return control<SendBox>(window, "txtSend");
}
inline QPushButton *sendButton(const QObject *window)
{
    return control<QPushButton>(window, "cmdSend");
}
inline QLabel *titleBar(const QObject *window)
{
    return control<QLabel>(window, "lblTitleBar");
}
inline QTimer *stateTimer(const QObject *window)
{
    return control<QTimer>(window, "tmrWSState");
}

// The frame's.
inline QMdiArea *mdiArea(const QObject *frame)
{
    return control<QMdiArea>(frame, "mdiArea");
}
inline QTreeWidget *sessionList(const QObject *frame)
{
    return control<QTreeWidget>(frame, "lstWindows");
}
inline QTimer *windowMonitor(const QObject *frame)
{
    return control<QTimer>(frame, "tmrWindowMon");
}
// A toolbar button by its key ("Connect", "Base64", ...).
inline QAction *toolbarButton(const QObject *frame, const char *key)
{
    return control<QAction>(control<QToolBar>(frame, "tb1"), key);
}
// By its position, counted from 1 with the separators; nullptr past the last.
inline QAction *toolbarButton(const QObject *frame, int position)
{
    const QList<QAction *> actions = control<QToolBar>(frame, "tb1")->actions();
    return position >= 1 && position <= actions.size() ? actions.at(position - 1) : nullptr;
}

// The connect dialog's.
inline QLineEdit *hostField(const QObject *dialog)
{
    return control<QLineEdit>(dialog, "txtHost");
}
inline QLineEdit *portField(const QObject *dialog)
{
    return control<QLineEdit>(dialog, "txtPortNo");
}
inline QPushButton *okButton(const QObject *dialog)
{
    return control<QPushButton>(dialog, "cmdOk");
}
inline QPushButton *cancelButton(const QObject *dialog)
{
    return control<QPushButton>(dialog, "cmdCancel");
}
