#pragma once

#include <QByteArray>
#include <QString>

class QMimeData;

// What a copy from the log or the send box puts on the clipboard: a plain text with the desktop's
// line breaks (LF) for other programs, and the exact characters, CR and LF as they were, under a
// type of our own, which a paste into the send box prefers.
namespace ClipboardText {

// UTF-16 in the machine's byte order: every QString survives, a lone surrogate or NUL included.
inline constexpr char ExactType[] = "application/x-tessalink-characters";

QMimeData *mimeDataOf(QStringView text); // the caller (or the clipboard) owns it
// The exact characters when they are there, otherwise the plain text as it is.
QString textOf(const QMimeData *data);
// The same without a copy of the exact characters: they are read in place from the clipboard's
// own bytes, which exact keeps for as long as the text is used.
QString textOf(const QMimeData *data, QByteArray &exact);
// CR LF and a lone CR become LF.
QString withLineFeeds(QStringView text);

} // namespace ClipboardText
