// Every byte value painted with the fonts this machine has: each control byte is visible and
// looks like no other byte, and selecting, copying and reading it out still give the character.
#include "encoding/codepage.h"
#include "text/clipboardtext.h"
#include "text/logview.h"

#include <QAccessible>
#include <QAccessibleTextInterface>
#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QImage>
#include <QTest>

namespace {

// CR and LF end lines; they are never painted.
bool isLineBreak(int b)
{
    return b == '\r' || b == '\n';
}

// The bytes a font shows nothing of, or nothing it must have: C0, DEL, the code page's five
// undefined bytes (C1 controls) and the soft hyphen.
bool isControl(int b)
{
    const char16_t ch = CodePage::character(uchar(b));
    return b < 0x20 || b == 0x7F || (ch >= 0x80 && ch < 0xA0) || b == 0xAD;
}

QImage firstRow(LogView *view, const QString &text)
{
    view->setText(text);
    view->repaint();
    const QImage shot = view->viewport()->grab().toImage();
    const QRect cell = view->characterRect(0);
    return shot.copy(QRect(0, cell.top(), shot.width(), cell.height()));
}

} // namespace

class TestControlBytes : public QObject
{
    Q_OBJECT

private slots:
    void everyControlVisibleAndDistinct_data();
    void everyControlVisibleAndDistinct();
    void realCharactersUnderneath();
};

void TestControlBytes::everyControlVisibleAndDistinct_data()
{
    QTest::addColumn<QString>("family"); // empty: the view's own font
    QTest::newRow("the system's fixed font") << QString();
    int fonts = 0;
    for (const QString &family : QFontDatabase::families()) {
        if (QFontDatabase::isFixedPitch(family) && !QFontDatabase::isPrivateFamily(family) &&
            fonts++ < 6)
            QTest::newRow(qPrintable(family)) << family;
    }
}

void TestControlBytes::everyControlVisibleAndDistinct()
{
    QFETCH(QString, family);
    LogView view(nullptr);
    view.resize(300, 120);
    if (!family.isEmpty()) {
        QFont font(family);
        font.setPointSize(10);
        view.setFont(font);
    }
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));

    const QImage blank = firstRow(&view, QString());
    std::vector<QImage> cells(256);
    for (int b = 0; b < 256; ++b) {
        if (!isLineBreak(b))
            cells[b] = firstRow(&view, QString(QChar(CodePage::character(uchar(b)))));
    }
    for (int b = 0; b < 256; ++b) {
        if (!isControl(b))
            continue;
        QVERIFY2(cells[b] != blank, qPrintable(QString::asprintf("0x%02X paints nothing", b)));
        for (int other = 0; other < 256; ++other) {
            if (other != b && !isLineBreak(other) && cells[b] == cells[other])
                QFAIL(qPrintable(QString::asprintf("0x%02X looks like 0x%02X", b, other)));
        }
    }
}

void TestControlBytes::realCharactersUnderneath()
{
    LogView view(nullptr);
    view.resize(300, 200);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QString all;
    for (int b = 0; b < 256; ++b)
        all += QChar(CodePage::character(uchar(b)));
    view.setText(all);
    view.selectAll();
    QCOMPARE(view.selectedText(), all);
    view.copy();
    QCOMPARE(ClipboardText::textOf(QGuiApplication::clipboard()->mimeData()), all);

    QAccessible::setActive(true);
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(&view);
    QVERIFY(iface);
    QAccessibleTextInterface *text = iface->textInterface();
    QVERIFY(text);
    // A NUL, which no accessibility string carries, reads as its stand-in; copy keeps it.
    const QString read = QString(all).replace(QChar(0), QChar(0x2400));
    QCOMPARE(text->text(0, text->characterCount()), read);
    int start = -1;
    int end = -1;
    for (const int b : {0x00, 0x09, 0x1B, 0x7F, 0x81})
        QCOMPARE(text->textAtOffset(b, QAccessible::CharBoundary, &start, &end), read.mid(b, 1));
}

QTEST_MAIN(TestControlBytes)
#include "tst_controlbytes.moc"
