// Every byte value painted with the fonts this machine has: each control byte is visible and
// looks like no other byte, and selecting, copying and reading it out still give the character.
#include "encoding/codepage.h"
#include "text/clipboardtext.h"
#include "text/logview.h"
#include "text/testing.h"

#include <QAccessible>
#include <QAccessibleTextInterface>
#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QImage>
#include <QStyleHints>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <vector>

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

double luminance(QRgb c)
{
    auto channel = [](int v) {
        const double f = v / 255.0;
        return f <= 0.04045 ? f / 12.92 : std::pow((f + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

// WCAG's contrast ratio.
double contrast(QRgb a, QRgb b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The rows of a rectangle of the picture that hold a pixel at least this far from the colour.
std::vector<int> rowsApart(const QImage &shot, const QRect &r, QRgb from, double ratio)
{
    std::vector<int> rows;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            if (contrast(shot.pixel(x, y), from) >= ratio) {
                rows.push_back(y);
                break;
            }
        }
    }
    return rows;
}

// Lengths of the runs of consecutive rows.
std::vector<int> runs(const std::vector<int> &rows)
{
    std::vector<int> out;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (i == 0 || rows[i] != rows[i - 1] + 1)
            out.push_back(0);
        ++out.back();
    }
    return out;
}

QPalette darkScheme()
{
    QPalette p(QColor(0x22, 0x20, 0x20));
    p.setColor(QPalette::Base, QColor(0x3d, 0x3d, 0x3d));
    p.setColor(QPalette::Text, Qt::white);
    p.setColor(QPalette::Highlight, QColor(0x12, 0x60, 0x8a));
    p.setColor(QPalette::HighlightedText, QColor(0xf9, 0xf9, 0xf9));
    return p;
}

} // namespace

Q_DECLARE_METATYPE(QPalette)

class TestControlBytes : public QObject
{
    Q_OBJECT

private slots:
    void everyControlVisibleAndDistinct_data();
    void everyControlVisibleAndDistinct();
    void realCharactersUnderneath();
    void codeReadsBesideText_data();
    void codeReadsBesideText();
    void caretShowsBetweenCodes();
    void keptCellsPaintAsDrawn_data();
    void keptCellsPaintAsDrawn();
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

void TestControlBytes::codeReadsBesideText_data()
{
    QTest::addColumn<QString>("family"); // empty: the view's own font
    QTest::addColumn<QPalette>("palette");
    QTest::addColumn<bool>("selected");
    const QPalette own = QApplication::palette();
    QTest::newRow("the system's fixed font") << QString() << own << false;
    QTest::newRow("the system's fixed font, dark") << QString() << darkScheme() << false;
    QTest::newRow("the system's fixed font, selected") << QString() << own << true;
    QTest::newRow("the system's fixed font, dark, selected") << QString() << darkScheme() << true;
    int fonts = 0;
    for (const QString &family : QFontDatabase::families()) {
        if (QFontDatabase::isFixedPitch(family) && !QFontDatabase::isPrivateFamily(family) &&
            fonts++ < 6)
            QTest::newRow(qPrintable(family)) << family << own << false;
    }
}

// A code's digits read against their box at 4.5 : 1 (selected, as well as the desktop's selected
// text does), and stand nearly as tall as the x beside them: two digits, five pixels high or more.
void TestControlBytes::codeReadsBesideText()
{
    QFETCH(QString, family);
    QFETCH(QPalette, palette);
    QFETCH(bool, selected);
    LogView view(nullptr);
    view.setPalette(palette);
    view.resize(300, 120);
    if (!family.isEmpty()) {
        QFont font(family);
        font.setPointSize(10);
        view.setFont(font);
    }
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const QRgb ground = palette.color(selected ? QPalette::Highlight : QPalette::Base).rgb();
    const QRgb box = palette.color(selected ? QPalette::HighlightedText : QPalette::Text).rgb();

    // The x-height of the text beside the codes, unselected; the caret after it left out.
    view.setText(QStringLiteral("x"));
    view.repaint();
    const QRgb base = palette.color(QPalette::Base).rgb();
    const std::vector<int> xRows = rowsApart(
        view.viewport()->grab().toImage(), view.characterRect(0).adjusted(0, 0, -2, 0), base, 3.0);
    const int xHeight = runs(xRows).size() == 1 ? int(xRows.size()) : 0;
    QVERIFY2(xHeight > 0, "no x to measure");

    for (const int b : {0x00, 0x08, 0x1B, 0x7F, 0x81, 0xAD, 0x88}) {
        const QString code =
            b == 0x88 ? QString(QChar(0x0088)) : QString(QChar(CodePage::character(uchar(b))));
        view.setText(u'x' + code + u'x');
        if (selected)
            view.selectAll();
        view.repaint();
        const QImage shot = view.viewport()->grab().toImage();
        const QRect cell = view.characterRect(1);
        const double textContrast = contrast(box, ground);

        // The box: the cell's pixels in the box colour; the digits: what inside it differs.
        QRect boxRect;
        for (int py = cell.top(); py <= cell.bottom(); ++py)
            for (int px = cell.left(); px <= cell.right(); ++px)
                if (shot.pixel(px, py) == box)
                    boxRect |= QRect(px, py, 1, 1);
        QVERIFY2(boxRect.width() >= 3, qPrintable(QString::asprintf("0x%02X: no box", b)));
        double weakest = 21;
        for (int py = boxRect.top(); py <= boxRect.bottom(); ++py)
            for (int px = boxRect.left(); px <= boxRect.right(); ++px)
                if (shot.pixel(px, py) != box)
                    weakest = std::min(weakest, contrast(shot.pixel(px, py), box));
        const std::vector<int> digits =
            runs(rowsApart(shot, boxRect.adjusted(1, 1, -1, -1), box, 1.5));
        const QString figures =
            QString::asprintf("0x%02X: digits at %.2f : 1, %zu runs of rows, x-height %d: ", b,
                              weakest, digits.size(), xHeight);
        if (b == 0x1B)
            qInfo().noquote() << figures;
        QVERIFY2(weakest >= std::min(4.5, textContrast), qPrintable(figures));
        QVERIFY2(digits.size() == 2, qPrintable(figures));
        for (const int height : digits)
            QVERIFY2(height >= std::max(5, xHeight - 2),
                     qPrintable(figures + QString::number(height) + " high"));
    }
}

// Between two codes the caret keeps a column of the background on either side.
void TestControlBytes::caretShowsBetweenCodes()
{
    QGuiApplication::styleHints()->setCursorFlashTime(0); // no blinking: the caret stays drawn
    LogView view(nullptr);
    view.resize(300, 120);
    view.show();
    view.activateWindow();
    view.setFocus();
    QVERIFY(QTest::qWaitForWindowActive(&view));
    view.setText(QString(QChar(0x01)) + QChar(0x02));
    view.setCaretPosition(1);
    view.repaint();
    const QImage shot = view.viewport()->grab().toImage();
    const QRect at = view.characterRect(1);
    const QRgb text = view.palette().color(QPalette::Text).rgb();
    const QRgb base = view.palette().color(QPalette::Base).rgb();
    const int middle = at.top() + at.height() / 2;
    QCOMPARE(QColor(shot.pixel(at.left(), middle)), QColor(text));
    QCOMPARE(QColor(shot.pixel(at.left() - 1, middle)), QColor(base));
    QCOMPARE(QColor(shot.pixel(at.left() + 1, middle)), QColor(base));
}

QTEST_MAIN(TestControlBytes)
void TestControlBytes::keptCellsPaintAsDrawn_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("the desktop's scheme") << false;
    QTest::newRow("a dark scheme") << true;
}

// A code cell painted once and copied after looks the same, pixel for pixel, as one drawn in
// place, selected or not.
void TestControlBytes::keptCellsPaintAsDrawn()
{
    QFETCH(bool, dark);
    LogView view(nullptr);
    view.resize(700, 200);
    if (dark)
        view.setPalette(darkScheme());
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QString text;
    for (int b = 0; b < 256; ++b) {
        if (!isLineBreak(b))
            text += QChar(CodePage::character(uchar(b)));
        if (b % 40 == 39)
            text += u'\n';
    }
    view.setText(text);
    view.setSelection(50, 120);
    auto shot = [&view](bool kept) {
        const bool before = TextTesting::setCodeCellsKept(kept);
        view.viewport()->update();
        view.repaint();
        const QImage image = view.viewport()->grab().toImage();
        TextTesting::setCodeCellsKept(before);
        return image;
    };
    const QImage drawn = shot(false);
    QCOMPARE(shot(true), drawn);
    QCOMPARE(shot(true), drawn); // from the kept cells this time
}

#include "tst_controlbytes.moc"
