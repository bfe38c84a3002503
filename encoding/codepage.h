#pragma once

#include <QByteArray>
#include <QString>

// Windows-1252 both ways, so that every byte is one character and back, and any byte stream that
// arrives on a socket can be shown and sent back unchanged. The five bytes the code page leaves
// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1 controls of the same value.
namespace CodePage {

// A character the code page lacks becomes '?', one per code point: a surrogate pair gives one '?',
// and so does a lone surrogate.
QByteArray fromUnicode(QStringView text);
// The same into out, which has room for text.size() bytes; returns how many it wrote.
qsizetype fromUnicode(QStringView text, char *out);

// Never fails; fromUnicode(toUnicode(b)) == b for every byte string b.
QString toUnicode(QByteArrayView bytes);

// The byte 0..255 of ch, or -1 when the code page lacks it.
int code(char16_t ch);

// The character of a byte.
char16_t character(unsigned char byte);

} // namespace CodePage
