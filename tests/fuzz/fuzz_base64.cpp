// libFuzzer target for EncodeBase64: never crashes, keeps to its length and alphabet, and its
// output decodes to the code-page bytes of the text, one byte per character.

#include "encoding/base64.h"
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
    if (size < 1)
        return 0;
    // The first byte repeats the text, so that lengths around the 32767-character limit come up.
    const int repeats = 1 + data[0] % 24;
    const size_t units = (size - 1) / 2;
    std::vector<char16_t> text(units * size_t(repeats));
    for (int r = 0; units && r < repeats; ++r)
        std::memcpy(text.data() + size_t(r) * units, data + 1, units * sizeof(char16_t));
    const QStringView view(text.data(), qsizetype(text.size()));

    const std::optional<QString> encoded = EncodeBase64(view);
    if (view.size() > MaxBase64Input) {
        check(!encoded.has_value());
        return 0;
    }
    check(encoded.has_value());
    const QString &out = *encoded;
    check(out.size() == 4 * ((view.size() + 2) / 3));

    const qsizetype pad = view.size() % 3 == 0 ? 0 : 3 - view.size() % 3;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const char16_t ch = out[i].unicode();
        const bool inAlphabet = (ch >= u'A' && ch <= u'Z') || (ch >= u'a' && ch <= u'z') ||
                                (ch >= u'0' && ch <= u'9') || ch == u'+' || ch == u'/';
        check(i >= out.size() - pad ? ch == u'=' : inAlphabet);
    }

    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(out.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    check(decoded.decodingStatus == QByteArray::Base64DecodingStatus::Ok);

    // One byte per UTF-16 unit: the code of the character, or '?' for one the code page lacks.
    QByteArray expected(view.size(), Qt::Uninitialized);
    bool hasSurrogate = false;
    for (qsizetype i = 0; i < view.size(); ++i) {
        const int code = CodePage::code(view[i].unicode());
        expected[i] = code < 0 ? '?' : char(code);
        hasSurrogate = hasSurrogate || view[i].isSurrogate();
    }
    check(decoded.decoded == expected);
    // What the same text puts on the wire; they part only where a surrogate pair is one '?' on
    // the wire but two characters to the encoder.
    if (!hasSurrogate)
        check(decoded.decoded == CodePage::fromUnicode(view));
    return 0;
}
