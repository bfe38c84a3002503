#include "app/mainwindow.h"

#include "app/aboutdialog.h"
#include "app/popupposition.h"
#include "app/registry/sessionregistry.h"
#include "app/routing/commandrouter.h"
#include "app/sessionlistaccessible.h"
#include "platform/dialogs.h"
#include "platform/palette.h"
#include "platform/process.h"
#include "platform/twips.h"
#include "platform/typing.h"
#include "platform/windowops.h"
#include "sessions/acceptsession.h"
#include "sessions/connectsession.h"

#include <QAccessible>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QMouseEvent>
#include <QScopeGuard>
#include <QShortcut>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent)
{
    setObjectName("frmMain");
    setWindowTitle("Tessalink - Orvane");
    setProperty("Tag", QStringLiteral("0"));
    buildImages();

    // Its title is the name a screen reader announces it by.
    m_toolbar = new QToolBar(tr("Main toolbar"), this);
    m_toolbar->setObjectName("tb1");
    // The button that shows the buttons a narrow frame has no room for; hidden until then.
    if (auto *more = m_toolbar->findChild<QToolButton *>("qt_toolbar_ext_button"))
        more->setAccessibleName(tr("More buttons"));
    m_toolbar->setMovable(false);
    m_toolbar->setFloatable(false);
    m_toolbar->setIconSize(QSize(16, 16));
    m_toolbar->setFixedHeight(Twips::px(420));
    m_toolbar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_toolbar->setContextMenuPolicy(Qt::PreventContextMenu);
    addToolBar(Qt::TopToolBarArea, m_toolbar);

    auto *central = new QWidget(this);
    auto *layout = new QHBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    buildPane();
    m_pane->setParent(central);
    layout->addWidget(m_pane);
    m_area = new QMdiArea(central);
    m_area->setObjectName("mdiArea");
    m_area->setBackground(Palette::Pane);
    // The session windows keep their fixed size; a frame too small for one scrolls to it.
    m_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    layout->addWidget(m_area, 1);
    setCentralWidget(central);

    m_registry = new SessionRegistry(m_list, &m_windowImages, this);
    m_router = new CommandRouter(m_toolbar, this, &m_toolbarImages, this, this);
    buildMenus();

    // The desktop's key for closing the active document window, wherever the focus is in the frame.
    auto *closeActive = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F4), this);
    closeActive->setObjectName("closeActiveSession");
    connect(closeActive, &QShortcut::activated, this, [this] {
        if (SessionWindow *active = activeSession())
            active->closeWindow();
    });

    m_openPopup = [](QMenu *menu, const QPoint &at) { menu->exec(at); };
    resize(Twips::px(8385), Twips::px(7440) + menuBar()->sizeHint().height());
}

MainWindow::~MainWindow() = default;

void MainWindow::buildImages()
{
    // The key doubles as the file name, so "UDP" loads :/icons/windows/UDP.png. A key passed to
    // the registry as an entry's picture has to match one of these exactly, case included.
    for (const char *key : {"INCOMING", "BLANK", "CONNECTED", "DISCONNECTED", "UDP"})
        m_windowImages.add(key, QStringLiteral(":/icons/windows/%1.png").arg(QLatin1String(key)));
    for (const char *key : {"HANDSHAK", "LIGHTON", "LIGHTOFF", "IMG11", "Copy", "Cut", "Paste"})
        m_toolbarImages.add(key, QStringLiteral(":/icons/toolbar/%1.png").arg(QLatin1String(key)));
}

void MainWindow::buildPane()
{
    m_pane = new QWidget(this);
    m_pane->setObjectName("Picture1");
    m_pane->setFixedWidth(Twips::px(2010));
    Palette::fillWindow(m_pane, Palette::Pane);

    auto *banner = new QLabel(m_pane);
    banner->setObjectName("bannerPicture");
    // Through QIcon, which picks the @2x picture on high-DPI screens.
    banner->setPixmap(QIcon(":/images/banner.png").pixmap(QSize(134, 43), devicePixelRatioF()));
    banner->setGeometry(0, 0, 134, 43);
    banner->setAccessibleName(tr("Tessalink"));

    m_list = new QTreeWidget(m_pane);
    auto bringForward = [this](QTreeWidgetItem *item) {
        if (const int position = m_registry->positionOf(item))
            entryClicked(position);
    };
    // Before anything asks for Qt's own interface of the list.
    QAccessible::registerAccessibleInterface(new SessionListAccessible(m_list, bringForward));
    m_list->setObjectName("lstWindows");
    m_list->setColumnCount(1);
    m_list->setHeaderLabels({"Open Windows"});
    m_list->header()->resizeSection(0, Twips::px(2055));
    m_list->header()->setStretchLastSection(false);
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    m_list->setIconSize(QSize(16, 16));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setGeometry(Twips::rect(-15, 735, 2055, 5610));
    m_list->setAccessibleName(tr("Open Windows"));
    m_list->header()->setAccessibleName(tr("Open Windows"));
    Palette::fillText(m_list, Palette::Pane);
    m_list->viewport()->installEventFilter(this);
    m_list->installEventFilter(this);
    connect(m_list, &QTreeWidget::itemClicked, this, bringForward);
    // From the keyboard, Enter on an entry does what a click does.
    connect(m_list, &QTreeWidget::itemActivated, this, bringForward);
}

void MainWindow::buildMenus()
{
    QMenu *file = menuBar()->addMenu("&File");
    file->setObjectName("mnuFile");
    QAction *exit = file->addAction("E&xit", this, &MainWindow::exitProgram);
    exit->setObjectName("mnuExit");

    QMenu *edit = menuBar()->addMenu("&Edit");
    edit->setObjectName("mnuEdit");
    // The fields do their own copying; these type the chord into whichever field has the focus.
    QAction *copy =
        edit->addAction("&Copy", this, [] { Typing::typeChord(Qt::ControlModifier, Qt::Key_C); });
    copy->setObjectName("mnuCopy");
    copy->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
    QAction *cut =
        edit->addAction("Cu&t", this, [] { Typing::typeChord(Qt::ControlModifier, Qt::Key_X); });
    cut->setObjectName("mnuCut");
    cut->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_X));
    edit->addSeparator()->setObjectName("mnuSep1");
    QAction *paste =
        edit->addAction("&Paste", this, [] { Typing::typeChord(Qt::ControlModifier, Qt::Key_V); });
    paste->setObjectName("mnuPaste");
    paste->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_V));

    QMenu *winsock = menuBar()->addMenu("&Winsock");
    winsock->setObjectName("mnuWinsock");
    QAction *newConnection = winsock->addAction("Create new &TCP connection", this,
                                                [this] { openSessionWindow(SessionKind::Client); });
    newConnection->setObjectName("mnuNewConnection");
    QAction *listen = winsock->addAction("Create new TCP &Listen connection", this,
                                         [this] { openSessionWindow(SessionKind::Listening); });
    listen->setObjectName("mnuListenForConnections");
    winsock->addSeparator()->setObjectName("mnuSep3");
    QAction *closeAll =
        winsock->addAction("&Close all sessions", this, &MainWindow::closeAllSessions);
    closeAll->setObjectName("mnuCloseAll");

    QMenu *help = menuBar()->addMenu("&Help");
    help->setObjectName("mnuHelp");
    QAction *about = help->addAction("&About", this, &MainWindow::showAbout);
    about->setObjectName("mnuAbout");

    // This menu hangs from no menu bar title; listRightPressed() opens it, and its actions work on
    // the entry selected in the list at the time they are chosen.
    m_popup = new QMenu("Popup", this);
    m_popup->setObjectName("mnuPopup");
    QAction *minimize = m_popup->addAction("Minimize", this, &MainWindow::minimizeSelected);
    minimize->setObjectName("mnuMinimize");
    QAction *close = m_popup->addAction("Close", this, &MainWindow::closeSelected);
    close->setObjectName("mnuClose");
}

// currentSubWindow() still names the session while another window of the program, such as a
// prompt, is active; activeSubWindow() would then give null. A hidden subwindow counts as no
// session, so toolbar commands do not reach a window the user cannot see.
SessionWindow *MainWindow::activeSession() const
{
    QMdiSubWindow *sub = m_area->currentSubWindow();
    if (!sub || !sub->isVisible())
        return nullptr;
    return qobject_cast<SessionWindow *>(sub->widget());
}

QWidget *MainWindow::activeSessionWindow() const
{
    return activeSession();
}

SessionWindow *MainWindow::openSessionWindow(SessionKind kind)
{
    SessionWindow *window = nullptr;
    if (kind == SessionKind::Client)
        window = new ConnectSession(m_registry, nullptr);
    else
        window = new AcceptSession(m_registry, nullptr);
    const SessionDescription &session = window->description();
    m_registry->addEntry(window->registryKey(), session.initialText, session.initialIcon,
                         window->handle());

    QMdiSubWindow *sub = m_area->addSubWindow(window, Qt::SubWindow | Qt::FramelessWindowHint);
    sub->setAttribute(Qt::WA_DeleteOnClose);
    sub->setObjectName(window->objectName() + "Frame");
    // Frameless, so its title is never drawn: it follows the window's title bar, and screen
    // readers announce the window by it.
    // A fixed single-line border; the window cannot be resized.
    sub->setContentsMargins(1, 1, 1, 1);
    sub->setFixedSize(window->size() + QSize(2, 2));
    // The border is the sub-window's own background round the session window. Not a style
    // sheet: one would take over the style of everything inside, the connect dialog included,
    // and drop the colours its controls take from their window.
    Palette::fillWindow(sub, Qt::black);
    // New windows cascade from the top left corner of the area.
    const int step = 20;
    const int places = qMax(1, qMin((m_area->width() - sub->width()) / step,
                                    (m_area->height() - sub->height()) / step) +
                                   1);
    const int slot = m_opened++ % places;
    sub->move(slot * step, slot * step);
    sub->show();
    m_area->setActiveSubWindow(sub);
    return window;
}

// Works from the handle stored in the entry. A position outside the list is ignored, since the
// entry may have gone in the meantime.
void MainWindow::entryClicked(int position)
{
    const std::optional<SessionRegistry::Entry> entry = m_registry->tryEntryAt(position);
    if (!entry)
        return;
    const quint32 handle = entry->tag;
    // Shown first, because minimizeSelected() hides the window; raising and focusing come after it
    // can be seen.
    WindowOps::show(handle);
    WindowOps::bringToTop(handle);
    WindowOps::setFocus(handle);
}

// Goes from the selected item to its position and from there to a copy of the entry. 0 means there
// is no handle to act on, and the callers test for it.
quint32 MainWindow::selectedHandle() const
{
    const QList<QTreeWidgetItem *> selected = m_list->selectedItems();
    if (selected.isEmpty())
        return 0;
    const std::optional<SessionRegistry::Entry> entry =
        m_registry->tryEntryAt(m_registry->positionOf(selected.first()));
    return entry ? entry->tag : 0;
}

// Works out the place in twips, then turns it into global pixels for the menu. The result is
// computed before the menu opens, so what the user picks, closing the session included, does not
// change what is returned.
std::optional<QPointF> MainWindow::listRightPressed()
{
    const QList<QTreeWidgetItem *> selected = m_list->selectedItems();
    if (selected.isEmpty())
        return std::nullopt;
    const QRect entry = m_list->visualItemRect(selected.first());
    const QRect list = m_list->geometry();
    // The list reports entry positions from its own top, the header included.
    const float entryTop = float(m_list->viewport()->y() + entry.top()) * float(Twips::PerPixel);
    const QPointF at = popupPositionTwips(float(list.left() * Twips::PerPixel),
                                          float(list.top() * Twips::PerPixel),
                                          float(entry.width() * Twips::PerPixel), entryTop);
    // The frame's client area begins below the menu bar, where the toolbar begins.
    const QPoint origin = mapToGlobal(QPoint(0, menuBar()->isVisible() ? menuBar()->height() : 0));
    const QPoint global =
        origin + QPoint(qRound(at.x() / Twips::PerPixel), qRound(at.y() / Twips::PerPixel));
    if (m_openPopup)
        m_openPopup(m_popup, global);
    return at;
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_list->viewport() && event->type() == QEvent::MouseButtonPress) {
        auto *press = static_cast<QMouseEvent *>(event);
        if (press->button() == Qt::RightButton) {
            // On an entry the list first selects it by its own rules and the popup follows; below
            // the entries the selection stays as it is, so the popup is for the selected entry.
            QTimer::singleShot(0, this, [this] { listRightPressed(); });
            if (!m_list->itemAt(press->position().toPoint()))
                return true;
        }
    }
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        // The desktop's keys for a context menu open the popup as the right button does.
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Menu ||
            (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier)) {
            listRightPressed();
            return true;
        }
    }
    // Some platforms turn the Menu key into a context menu event as well: the key itself opens
    // the popup, once.
    if (watched == m_list && event->type() == QEvent::ContextMenu &&
        static_cast<QContextMenuEvent *>(event)->reason() == QContextMenuEvent::Keyboard)
        return true;
    return QMainWindow::eventFilter(watched, event);
}

// Hides the window and leaves its entry in the list; a click on that entry brings it back through
// entryClicked().
void MainWindow::minimizeSelected()
{
    if (const quint32 handle = selectedHandle())
        WindowOps::hide(handle);
}

void MainWindow::closeSelected()
{
    if (const quint32 handle = selectedHandle())
        WindowOps::close(handle);
}

// Closes from the end of the list and reads count() again on each pass, because closing a window
// and handling events can both change the list. It relies on a closed session's entry leaving the
// registry.
void MainWindow::closeAllSessions()
{
    // Without this every pass would repaint all the windows still open: quadratic in their number.
    const bool updates = m_area->updatesEnabled();
    m_area->setUpdatesEnabled(false);
    // The guard restores the earlier setting on the way out, also when an exception leaves the
    // loop.
    const auto restore = qScopeGuard([this, updates] { m_area->setUpdatesEnabled(updates); });
    while (m_registry->count() > 0) {
        // Positions count from 1, so count() is the last entry. This is a copy, so its key can
        // still be used below after the close has removed the entry itself.
        const SessionRegistry::Entry last = m_registry->entryAt(m_registry->count());
        if (!WindowOps::close(last.tag) && m_registry->contains(last.key)) {
            // An entry whose window is gone would keep this loop running for ever.
            m_registry->removeEntry(last.key);
        }
        QCoreApplication::processEvents();
    }
}

void MainWindow::showAbout()
{
    // The frame as parent centres the dialog over it and destroys it with the frame at the latest.
    Dialogs::instance().runModal(new AboutDialog(this));
}

// Ends the process directly, without asking the session windows to close or passing through
// closeEvent().
void MainWindow::exitProgram()
{
    Process::endNow();
}

// QMainWindow shows no context menu when it gets null here.
QMenu *MainWindow::createPopupMenu()
{
    return nullptr;
}

// The event is accepted whatever the session windows did, so one that declines to close does not
// hold the frame open.
void MainWindow::closeEvent(QCloseEvent *event)
{
    // Every session window closes through its own unload before the frame goes.
    m_area->closeAllSubWindows();
    event->accept();
}
