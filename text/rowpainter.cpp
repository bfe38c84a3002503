#include "rowpainter.h"

#include "encoding/codepage.h"

#include <QPainter>
#include <QPalette>

#include <array>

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

QColor blend(const QColor &a, const QColor &b, qreal t)
{
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t,
                            a.greenF() + (b.greenF() - a.greenF()) * t,
                            a.blueF() + (b.blueF() - a.blueF()) * t);
}

} // namespace

RowPainter::RowPainter(QPainter &painter, const QPalette &palette, const Metrics &metrics)
    : m_painter(painter), m_metrics(metrics), m_highlight(palette.color(QPalette::Highlight)),
      m_text(palette.color(QPalette::Text)),
      m_dim(blend(m_text, palette.color(QPalette::Base), 0.45)),
      m_selText(palette.color(QPalette::HighlightedText)),
      m_selDim(blend(m_selText, m_highlight, 0.35))
{
}

void RowPainter::paint(QStringView text, qreal y, qsizetype selStart, qsizetype selEnd,
                       bool breakSelected)
{
    fillSelection(text.size(), y, selStart, selEnd, breakSelected);
    const qreal baseline = y + m_metrics.ascent;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const char16_t ch = text.at(i).unicode();
        const bool selected = i >= selStart && i < selEnd;
        const qreal x = m_metrics.left + i * m_metrics.cellWidth;
        switch (glyphOf(ch)) {
        case Glyph::Plain:
            i = paintPlainRun(text, i, baseline, selStart, selEnd);
            continue;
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

// Characters the font shows as themselves go out in runs, each as selected as its first one.
qsizetype RowPainter::paintPlainRun(QStringView text, qsizetype i, qreal baseline,
                                    qsizetype selStart, qsizetype selEnd)
{
    const bool selected = i >= selStart && i < selEnd;
    qsizetype j = i + 1;
    while (j < text.size() && glyphOf(text.at(j).unicode()) == Glyph::Plain &&
           (j >= selStart && j < selEnd) == selected)
        ++j;
    m_painter.setPen(selected ? m_selText : m_text);
    m_painter.drawText(QPointF(m_metrics.left + i * m_metrics.cellWidth, baseline),
                       text.mid(i, j - i).toString());
    return j;
}

// The code in a box, two digits stacked per column.
void RowPainter::paintCode(char16_t ch, qreal x, qreal y, bool selected)
{
    m_painter.setPen(selected ? m_selDim : m_dim);
    const QRectF cell(x + 0.5, y + 1.5, m_metrics.cellWidth - 1, m_metrics.lineHeight - 3);
    m_painter.drawRect(cell);
    const QString hex = QString::number(ch, 16).toUpper().rightJustified(2, u'0');
    const QFont saved = m_painter.font();
    m_painter.setFont(m_metrics.codeFont);
    const int columns = int(hex.size() + 1) / 2;
    const qreal w = cell.width() / columns;
    for (int k = 0; k < hex.size(); ++k) {
        const QRectF digit(cell.left() + (k / 2) * w, cell.top() + (k % 2) * cell.height() / 2, w,
                           cell.height() / 2);
        m_painter.drawText(digit, Qt::AlignCenter, hex.mid(k, 1));
    }
    m_painter.setFont(saved);
}
