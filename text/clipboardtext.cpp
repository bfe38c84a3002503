/*
 * Puts a text on the clipboard in two forms and reads it back, preferring the exact one. Only the
 * plain form has its line breaks changed; reading falls back to it when the exact type is absent.
 */
#include "clipboardtext.h"

#include <QMimeData>

#include <cstring>

namespace ClipboardText {

QMimeData *mimeDataOf(QStringView text)
{
    auto *data = new QMimeData;
    data->setText(withLineFeeds(text));
    data->setData(QLatin1String(ExactType), QByteArray(reinterpret_cast<const char *>(text.utf16()),
                                                       text.size() * qsizetype(sizeof(char16_t))));
    return data;
}

QString textOf(const QMimeData *data, QByteArray &exact)
{
    if (!data)
        return {};
    if (!data->hasFormat(QLatin1String(ExactType)))
        return data->text();
    exact = data->data(QLatin1String(ExactType));
    // An odd last byte is dropped: 7 bytes give 3 characters.
    const qsizetype length = exact.size() / qsizetype(sizeof(char16_t));
    if (reinterpret_cast<quintptr>(exact.constData()) % alignof(char16_t) != 0) {
        QString text(length, Qt::Uninitialized);
        std::memcpy(text.data(), exact.constData(), size_t(length) * sizeof(char16_t));
        return text;
    }
    // Points into exact's bytes, so the string is good only while exact keeps them unchanged.
    return QString::fromRawData(reinterpret_cast<const QChar *>(exact.constData()), length);
}

QString textOf(const QMimeData *data)
{
    QByteArray exact;
    const QString text = textOf(data, exact);
    // The characters may lie in the local exact, which dies on return, so they are copied out
    // first.
    return exact.isNull() ? text : QString(text.constData(), text.size());
}

QString withLineFeeds(QStringView text)
{
    if (!text.contains(u'\r'))
        return text.toString();
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar ch = text[i];
        if (ch != u'\r') {
            out += ch;
            continue;
        }
        out += u'\n';
        // Skips the LF of a CR LF: CR CR LF gives two LFs.
        if (i + 1 < n && text[i + 1] == u'\n')
            ++i;
    }
    return out;
}

} // namespace ClipboardText
