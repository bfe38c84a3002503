#pragma once

#include "app/routing/activesession.h"
#include "platform/imagelist.h"
#include "sessions/sessionkind.h"

#include <QMainWindow>
#include <QPointF>

#include <functional>
#include <optional>

class CommandRouter;
class QAction;
class QLabel;
class QMdiArea;
class QMenu;
class QToolBar;
class QTreeWidget;
class SessionRegistry;
class SessionWindow;

// frmMain: the frame. It routes: it creates session windows and enters them in the session list,
// and reaches them afterwards only through the handles in the list's entries.
class MainWindow : public QMainWindow, private ActiveSession
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // The active session window: the MDI area's current window, if it is shown.
    SessionWindow *activeSession() const;

    SessionWindow *openSessionWindow(SessionKind kind);
    void entryClicked(int position);
    // The right button went down over the list; returns where the popup opened, in twips of the
    // frame's client area, or nothing when no entry is selected.
    std::optional<QPointF> listRightPressed();
    void minimizeSelected();
    void closeSelected();
    void closeAllSessions();
    void showAbout();
    void exitProgram();

    // No menu of the frame offers to hide the toolbar or the menu bar: the toolbar's keys and
    // buttons are the way to the session commands.
    QMenu *createPopupMenu() override;

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend class AppTesting;

    QWidget *activeSessionWindow() const override;
    void buildImages();
    void buildMenus();
    void buildPane();
    quint32 selectedHandle() const;

    ImageList m_windowImages;  // imgWindows
    ImageList m_toolbarImages; // imlToolbarIcons
    QToolBar *m_toolbar = nullptr;
    QWidget *m_pane = nullptr;
    QTreeWidget *m_list = nullptr;
    QMdiArea *m_area = nullptr;
    QMenu *m_popup = nullptr;
    SessionRegistry *m_registry = nullptr;
    CommandRouter *m_router = nullptr;
    int m_opened = 0;
    // Opens the popup menu at a global position: the menu's own exec, or what a test put instead.
    std::function<void(QMenu *, const QPoint &)> m_openPopup;
};
