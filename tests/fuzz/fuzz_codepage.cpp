// libFuzzer target for the Windows-1252 conversions: every byte string comes back from
// toUnicode/fromUnicode unchanged, and any UTF-16 text converts without fault, one byte per
// character.

#include "encoding/codepage.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The input as bytes, read in place so that any read past its end is caught.
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString text = CodePage::toUnicode(bytes);
    check(text.size() == bytes.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        check(text[i].unicode() == CodePage::character(b));
        check(CodePage::code(text[i].unicode()) == b);
    }
    check(CodePage::fromUnicode(text) == bytes);

    // The same input as UTF-16, in a buffer of exactly its size.
    std::vector<char16_t> units(size / 2);
    if (!units.empty())
        std::memcpy(units.data(), data, units.size() * sizeof(char16_t));
    const QStringView view(units.data(), qsizetype(units.size()));
    const QByteArray encoded = CodePage::fromUnicode(view);
    qsizetype expectedSize = 0;
    for (qsizetype i = 0; i < view.size(); ++i, ++expectedSize) {
        const char16_t ch = view[i].unicode();
        const bool pair = QChar::isHighSurrogate(ch) && i + 1 < view.size() &&
                          QChar::isLowSurrogate(view[i + 1].unicode());
        if (!pair) {
            const int code = CodePage::code(ch);
            check(expectedSize < encoded.size());
            check(static_cast<unsigned char>(encoded[expectedSize]) == (code < 0 ? '?' : code));
        } else {
            check(encoded[expectedSize] == '?');
            ++i;
        }
    }
    check(encoded.size() == expectedSize);
    // Converting back and forth again changes nothing more.
    check(CodePage::fromUnicode(CodePage::toUnicode(encoded)) == encoded);
    return 0;
}
