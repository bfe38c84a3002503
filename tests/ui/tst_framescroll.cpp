#include "app/mainwindow.h"
#include "sessions/sessionwindow.h"
#include "tests/support/controls.h"
#include "tests/support/framefixture.h"
#include "text/logview.h"
#include "text/sendbox.h"

#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

// A frame smaller than a session window scrolls to every part of it; the window keeps its size.
class TestFrameScroll : public QObject, private FrameFixture
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void scrollsToEveryControl_data();
    void scrollsToEveryControl();

private:
    // Whether a click at the middle of the control would land on it: inside the area's visible
    // part and not covered by anything.
    bool reachable(QWidget *control)
    {
        const QPoint global = control->mapToGlobal(control->rect().center());
        QWidget *viewport = mdiArea(frame)->viewport();
        if (!QRect(viewport->mapToGlobal(QPoint(0, 0)), viewport->size()).contains(global))
            return false;
        QWidget *hit = frame->childAt(frame->mapFromGlobal(global));
        return hit == control || control->isAncestorOf(hit);
    }
};

void TestFrameScroll::init()
{
    openFrame(this);
}

void TestFrameScroll::cleanup()
{
    closeFrame();
}

void TestFrameScroll::scrollsToEveryControl_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QSize>("client");  // the frame's client area below the menu bar
    QTest::addColumn<QPoint>("moveBy"); // where the window goes from its first place
    QTest::addColumn<bool>("scrolls");
    const int client = int(SessionKind::Client);
    const int listening = int(SessionKind::Listening);
    QTest::newRow("client, frame 420 x 320") << client << QSize(420, 320) << QPoint() << true;
    QTest::newRow("listening, frame 420 x 320") << listening << QSize(420, 320) << QPoint() << true;
    QTest::newRow("client, narrow frame only") << client << QSize(420, 600) << QPoint() << true;
    QTest::newRow("dragged past the right and bottom edges")
        << client << QSize(559, 496) << QPoint(300, 300) << true;
    QTest::newRow("dragged past the top left corner")
        << client << QSize(559, 496) << QPoint(-200, -150) << true;
    QTest::newRow("fits: no scroll bars") << listening << QSize(559, 496) << QPoint() << false;
}

void TestFrameScroll::scrollsToEveryControl()
{
    QFETCH(int, kind);
    QFETCH(QSize, client);
    QFETCH(QPoint, moveBy);
    QFETCH(bool, scrolls);
    frame->resize(client.width(), client.height() + frame->menuBar()->height());
    SessionWindow *w = frame->openSessionWindow(SessionKind(kind));
    QMdiSubWindow *sub = mdiArea(frame)->activeSubWindow();
    QVERIFY(sub && sub->widget() == w);
    const QSize size = sub->size();
    sub->move(sub->pos() + moveBy);
    QMdiArea *area = mdiArea(frame);
    QScrollBar *across = area->horizontalScrollBar();
    QScrollBar *down = area->verticalScrollBar();
    QTRY_COMPARE(across->isVisible() || down->isVisible(), scrolls);

    auto *closeLabel = w->findChild<QLabel *>("lblClose");
    auto *minLabel = w->findChild<QLabel *>("lblMin");
    QVERIFY(closeLabel && minLabel);
    const QList<QWidget *> controls{titleBar(w),
                                    minLabel,
                                    closeLabel,
                                    static_cast<QWidget *>(logView(w)),
                                    static_cast<QWidget *>(sendBox(w)),
                                    sendButton(w)};
    // Each control comes into reach at one of the scroll bars' ends, as a person drags them.
    for (QWidget *control : controls) {
        bool reached = false;
        for (int x : {across->minimum(), across->maximum()}) {
            for (int y : {down->minimum(), down->maximum()}) {
                across->setValue(x);
                down->setValue(y);
                if (reachable(control))
                    reached = true;
            }
        }
        QVERIFY2(reached, qPrintable(control->objectName()));
        QCOMPARE(sub->size(), size);
    }

    // And it is really there: a click at the far end presses Send Data.
    across->setValue(across->maximum());
    down->setValue(down->maximum());
    if (!reachable(sendButton(w))) {
        across->setValue(across->minimum());
        down->setValue(down->minimum());
    }
    QVERIFY(reachable(sendButton(w)));
    QSignalSpy clicked(sendButton(w), &QPushButton::clicked);
    const QPoint at =
        frame->mapFromGlobal(sendButton(w)->mapToGlobal(sendButton(w)->rect().center()));
    QTest::mouseClick(frame->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
    QTRY_COMPARE(clicked.count(), 1);
    QCOMPARE(sub->size(), size);
    QCOMPARE(w->size(), size - QSize(2, 2));
}

QTEST_MAIN(TestFrameScroll)
#include "tst_framescroll.moc"
