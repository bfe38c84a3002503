#pragma once

#include <QColor>
#include <QFont>
#include <QRawFont>
#include <QStringView>

class QPainter;
class QPalette;

// Paints one row of text at a time in a fixed-pitch font, one cell per character: what the font
// can show as itself, controls and characters without a glyph as their code in a box drawn here,
// and the selection highlighted. Made for one paint event; the colours are worked out once.
class RowPainter
{
public:
    struct Metrics
    {
        qreal left = 0; // where the first cell starts
        qreal cellWidth = 8;
        int lineHeight = 16;
        int ascent = 12;
        QFont codeFont; // for the digits of a character's code
    };

    RowPainter(QPainter &painter, const QPalette &palette, const Metrics &metrics);

    // Whether the character is drawn as its code in a box.
    static bool drawsCode(char16_t ch);

    // Paints text at y; characters [selStart, selEnd) of it are selected, and the line break after
    // it is too when breakSelected.
    void paint(QStringView text, qreal y, qsizetype selStart, qsizetype selEnd, bool breakSelected);

private:
    void fillSelection(qsizetype length, qreal y, qsizetype selStart, qsizetype selEnd,
                       bool breakSelected);
    void paintCode(char16_t ch, qreal x, qreal y, bool selected);
    void paintPlain(qreal x, qreal baseline, QStringView run);

    QPainter &m_painter;
    const Metrics &m_metrics;
    QColor m_highlight;
    QColor m_text;
    QColor m_base;
    QColor m_selText;
    qreal m_pixelRatio = 0; // the device's, where painted cells may be copied; else 0
    QRawFont m_font;        // the painter's, for runs placed a cell apart without shaping
};
