#include "rowpainter.h"

#include "encoding/codepage.h"
#include "text/codecells.h"

#include <QGlyphRun>
#include <QPainter>
#include <QPalette>
#include <QVarLengthArray>

#include <array>
#include <cmath>

namespace {

// How a character is drawn: with the font, alone with the font, or as its hex code in a box.
enum class Glyph : quint8 { Plain, Hex, Single };

struct ByteGlyphs
{
    std::array<Glyph, 256> kind;
    ByteGlyphs()
    {
        for (int c = 0; c < 256; ++c) {
            // Every control, Tab included, is its code in a box we draw: no font is needed for
            // it, so each stays visible and distinct whatever fonts the desktop has (the Control
            // Pictures block is in almost none). Tab takes one cell like any character, which
            // keeps wrapping arithmetic on line lengths.
            if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || c == 0xAD)
                kind[c] = Glyph::Hex;
            else
                kind[c] = Glyph::Plain;
        }
    }
};

Glyph glyphOf(char16_t ch)
{
    static const ByteGlyphs bytes;
    if (ch < 0x100)
        return bytes.kind[ch];
    if (CodePage::code(ch) >= 0)
        return Glyph::Plain;
    if (QChar::isHighSurrogate(ch) || QChar::isPrint(ch))
        return Glyph::Single;
    return Glyph::Hex;
}

// Hex digits drawn pixel by pixel, three wide and five high, a row per string from the top: no
// font draws digits this small crisply. They stretch to any size with their strokes kept even.
constexpr std::array<std::array<const char *, 5>, 16> DigitPixels{{
    {"###", "#.#", "#.#", "#.#", "###"}, // 0
    {".#.", "##.", ".#.", ".#.", "###"}, // 1
    {"###", "..#", "###", "#..", "###"}, // 2
    {"###", "..#", "###", "..#", "###"}, // 3
    {"#.#", "#.#", "###", "..#", "..#"}, // 4
    {"###", "#..", "###", "..#", "###"}, // 5
    {"###", "#..", "###", "#.#", "###"}, // 6
    {"###", "..#", "..#", "..#", "..#"}, // 7
    {"###", "#.#", "###", "#.#", "###"}, // 8
    {"###", "#.#", "###", "..#", "###"}, // 9
    {".#.", "#.#", "###", "#.#", "#.#"}, // A
    {"##.", "#.#", "##.", "#.#", "##."}, // B
    {".##", "#..", "#..", "#..", ".##"}, // C
    {"##.", "#.#", "#.#", "#.#", "##."}, // D
    {"###", "#..", "###", "#..", "###"}, // E
    {"###", "#..", "###", "#..", "#.."}, // F
}};

// The source column (0..2) or row (0..4) of a pixel of a digit stretched to size, strokes
// `stroke` thick: the edges and the middle bar keep their thickness, the gaps between stretch.
int sourceColumn(int x, int width, int stroke)
{
    return x < stroke ? 0 : (x >= width - stroke ? 2 : 1);
}

int sourceRow(int y, int height, int stroke)
{
    const int middle = (height - stroke) / 2;
    if (y < stroke)
        return 0;
    if (y >= height - stroke)
        return 4;
    if (y < middle)
        return 1;
    return y < middle + stroke ? 2 : 3;
}

void drawDigit(QPainter &painter, int digit, const QRect &at, int stroke, const QColor &ink)
{
    const auto &rows = DigitPixels[digit];
    for (int y = 0; y < at.height(); ++y) {
        const char *row = rows[sourceRow(y, at.height(), stroke)];
        int x = 0;
        while (x < at.width()) {
            if (row[sourceColumn(x, at.width(), stroke)] != '#') {
                ++x;
                continue;
            }
            int end = x + 1;
            while (end < at.width() && row[sourceColumn(end, at.width(), stroke)] == '#')
                ++end;
            painter.fillRect(QRect(at.left() + x, at.top() + y, end - x, 1), ink);
            x = end;
        }
    }
}

} // namespace

RowPainter::RowPainter(QPainter &painter, const QPalette &palette, const Metrics &metrics)
    : m_painter(painter), m_metrics(metrics), m_highlight(palette.color(QPalette::Highlight)),
      m_text(palette.color(QPalette::Text)), m_base(palette.color(QPalette::Base)),
      m_selText(palette.color(QPalette::HighlightedText)),
      m_font(QRawFont::fromFont(painter.font()))
{
    // Cells painted once are copied only where they land on whole device pixels as painted.
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 0;
    if (ratio == std::floor(ratio) && painter.transform().type() <= QTransform::TxTranslate &&
        painter.transform().dx() == std::floor(painter.transform().dx()) &&
        painter.transform().dy() == std::floor(painter.transform().dy()))
        m_pixelRatio = ratio;
}

// A run of characters the font shows as themselves, one cell each. Their glyphs go a cell apart
// as they are: the log never wants them shaped or joined, and shaping every row of every frame
// was most of what painting a flooded log cost. Where the font lacks one of them, Qt's own
// drawing finds it in another font.
void RowPainter::paintPlain(qreal x, qreal baseline, QStringView run)
{
    const auto asQtDraws = [&] { m_painter.drawText(QPointF(x, baseline), run.toString()); };
    // On the stack for a row of usual width: painting a flooded log runs this for every row of
    // every frame.
    const int count = int(run.size());
    QVarLengthArray<quint32, 256> all(count);
    int found = count;
    if (!m_font.isValid() ||
        !m_font.glyphIndexesForChars(reinterpret_cast<const QChar *>(run.data()), count, all.data(),
                                     &found) ||
        found != count)
        return asQtDraws();
    QVarLengthArray<quint32, 256> glyphs;
    QVarLengthArray<QPointF, 256> positions;
    for (int i = 0; i < count; ++i) {
        if (run.at(i) == u' ')
            continue;
        if (all[i] == 0)
            return asQtDraws();
        glyphs.append(all[i]);
        positions.append(QPointF(qreal(i) * m_metrics.cellWidth, 0));
    }
    if (glyphs.isEmpty())
        return;
    QGlyphRun glyphRun;
    glyphRun.setRawFont(m_font);
    glyphRun.setRawData(glyphs.constData(), positions.constData(), int(glyphs.size()));
    m_painter.drawGlyphRun(QPointF(x, baseline), glyphRun);
}

bool RowPainter::drawsCode(char16_t ch)
{
    return glyphOf(ch) == Glyph::Hex ||
           (glyphOf(ch) == Glyph::Single && QChar::isHighSurrogate(ch));
}

void RowPainter::paint(QStringView text, qreal y, qsizetype selStart, qsizetype selEnd,
                       bool breakSelected)
{
    fillSelection(text.size(), y, selStart, selEnd, breakSelected);
    const qreal baseline = y + m_metrics.ascent;
    const qsizetype n = text.size();
    // What the font shows as itself goes out in as few runs as the selection allows, a blank
    // where a code or a character of its own goes: one run per row, not one between every two
    // codes.
    QString plain(n, u' ');
    bool any = false;
    for (qsizetype i = 0; i < n; ++i) {
        if (glyphOf(text.at(i).unicode()) == Glyph::Plain) {
            plain[i] = text.at(i);
            any = true;
        }
    }
    if (any) {
        const qsizetype bounds[] = {0, std::clamp<qsizetype>(selStart, 0, n),
                                    std::clamp<qsizetype>(std::max(selStart, selEnd), 0, n), n};
        for (int k = 0; k < 3; ++k) {
            if (bounds[k + 1] <= bounds[k])
                continue;
            m_painter.setPen(k == 1 ? m_selText : m_text);
            paintPlain(m_metrics.left + bounds[k] * m_metrics.cellWidth, baseline,
                       QStringView(plain).mid(bounds[k], bounds[k + 1] - bounds[k]));
        }
    }
    qsizetype i = 0;
    while (i < n) {
        const char16_t ch = text.at(i).unicode();
        const bool selected = i >= selStart && i < selEnd;
        const qreal x = m_metrics.left + i * m_metrics.cellWidth;
        switch (glyphOf(ch)) {
        case Glyph::Plain:
            break;
        case Glyph::Single: {
            const bool pair = QChar::isHighSurrogate(ch) && i + 1 < n &&
                              QChar::isLowSurrogate(text.at(i + 1).unicode());
            m_painter.setPen(selected ? m_selText : m_text);
            if (pair || !QChar::isHighSurrogate(ch)) {
                m_painter.drawText(QPointF(x, baseline), text.mid(i, pair ? 2 : 1).toString());
                i += pair ? 2 : 1;
                continue;
            }
            // a lone high surrogate: no glyph, shown as its code
            paintCode(ch, x, y, selected);
            break;
        }
        case Glyph::Hex:
            paintCode(ch, x, y, selected);
            break;
        }
        ++i;
    }
}

void RowPainter::fillSelection(qsizetype length, qreal y, qsizetype selStart, qsizetype selEnd,
                               bool breakSelected)
{
    const qreal cw = m_metrics.cellWidth;
    if (selEnd > selStart)
        m_painter.fillRect(QRectF(m_metrics.left + selStart * cw, y, (selEnd - selStart) * cw,
                                  m_metrics.lineHeight),
                           m_highlight);
    // A selected line break shows as one more highlighted cell.
    if (breakSelected)
        m_painter.fillRect(QRectF(m_metrics.left + length * cw, y, cw, m_metrics.lineHeight),
                           m_highlight);
}

// The code in a box of the text's colour, its digits cut out of it in the background's: the code
// reads as well as the text beside it, and no character of text looks like it. A byte's two digits
// stand one above the other, as tall as the row lets them, so that the code keeps to one cell;
// the cell's first column stays clear, which keeps boxes apart and the caret in view between them.
void RowPainter::paintCode(char16_t ch, qreal x, qreal y, bool selected)
{
    const QColor box = selected ? m_selText : m_text;
    const QColor ink = selected ? m_highlight : m_base;
    const int left = int(x) + 1;
    const int right = int(x + m_metrics.cellWidth); // the next cell's first column
    const int top = int(y);
    const QRect cell(left, top, std::max(1, right - left), std::max(1, m_metrics.lineHeight - 1));
    const QString hex = QString::number(ch, 16).toUpper().rightJustified(2, u'0');
    // Two digits and, a stroke each, the space above, between and below them.
    const int width = int(m_metrics.cellWidth) - 3;
    int stroke = 1;
    int height = (cell.height() - 3 * stroke) / 2;
    stroke = std::max(1, std::min(width / 3, height / 5));
    height = (cell.height() - 3 * stroke) / 2;
    if (hex.size() == 2 && width >= 3 && height >= 5) {
        const auto paintDrawn = [&](QPainter &painter, QPoint at) {
            const QRect where(at, cell.size());
            painter.fillRect(where, box);
            const int gap = stroke;
            const int digitsLeft = where.left() + (where.width() - width) / 2;
            const int digitsTop = where.top() + (where.height() - 2 * height - gap) / 2;
            for (int k = 0; k < 2; ++k)
                drawDigit(painter, QStringView(hex).mid(k, 1).toInt(nullptr, 16),
                          QRect(digitsLeft, digitsTop + k * (height + gap), width, height), stroke,
                          ink);
        };
        // Opaque, a cell painted once and copied after is the same, pixel for pixel.
        const QImage *kept =
            m_pixelRatio > 0 && box.alpha() == 255 && ink.alpha() == 255
                ? CodeCells::cell(ch, cell.size(), m_pixelRatio, box, ink, width,
                                  [&](QPainter &painter) { paintDrawn(painter, QPoint(0, 0)); })
                : nullptr;
        if (kept)
            m_painter.drawImage(cell.topLeft(), *kept);
        else
            paintDrawn(m_painter, cell.topLeft());
        return;
    }
    // Four digits (a character beyond the code page without a glyph, only ever typed or pasted)
    // or a font too small for drawn digits: the font's digits, two by two.
    m_painter.fillRect(cell, box);
    m_painter.setPen(ink);
    const QFont saved = m_painter.font();
    m_painter.setFont(m_metrics.codeFont);
    const int columns = int(hex.size() + 1) / 2;
    const qreal w = qreal(cell.width()) / columns;
    for (int k = 0; k < hex.size(); ++k) {
        const QRectF digit(cell.left() + (k / 2) * w, cell.top() + (k % 2) * cell.height() / 2.0, w,
                           cell.height() / 2.0);
        m_painter.drawText(digit, Qt::AlignCenter, hex.mid(k, 1));
    }
    m_painter.setFont(saved);
}
