/*
 * Caches painted images in a hash keyed by every argument but the paint function, which must
 * therefore draw the same for equal keys. A miss paints, stores and returns the image.
 */
#include "codecells.h"

#include <QHash>
#include <QPainter>

#include <utility>

namespace {

constexpr qsizetype MostCells = 1024;
bool s_kept = true;

struct Key
{
    char16_t ch;
    QSize size;
    qreal pixelRatio;
    QRgb box;
    QRgb ink;
    int digitWidth;
    bool operator==(const Key &) const = default;
};

size_t qHash(const Key &key, size_t seed)
{
    return qHashMulti(seed, key.ch, key.size.width(), key.size.height(), key.pixelRatio, key.box,
                      key.ink, key.digitWidth);
}

} // namespace

bool CodeCells::setKept(bool kept)
{
    return std::exchange(s_kept, kept);
}

const QImage *CodeCells::cell(char16_t ch, QSize size, qreal pixelRatio, QColor box, QColor ink,
                              int digitWidth, const std::function<void(QPainter &)> &paint)
{
    if (!s_kept)
        return nullptr;
    static QHash<Key, QImage> cells;
    const Key key{ch, size, pixelRatio, box.rgba(), ink.rgba(), digitWidth};
    if (const auto it = cells.constFind(key); it != cells.cend())
        return &*it;
    if (cells.size() >= MostCells) // a palette or a font changed many times over
        cells.clear();
    // A 10 by 20 cell at ratio 1.5 gets 15 by 30 pixels, while paint still draws in 10 by 20
    // units.
    QImage image(size * pixelRatio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(pixelRatio);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        paint(painter);
    }
    // The pointer leads into the hash, which a later miss may rehash or clear: use it before the
    // next call.
    return &*cells.insert(key, std::move(image));
}
