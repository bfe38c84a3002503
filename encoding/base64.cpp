#include "encoding/base64.h"

#include "encoding/codepage.h"

namespace {

constexpr char16_t Alphabet[] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// One character (one UTF-16 unit) at a time, as the code page gives it; a character it lacks is
// encoded as '?'. A character outside the Basic Multilingual Plane is two units here, so two '?',
// where the wire sends it as one '?'.
unsigned codeOf(QChar ch)
{
    const int c = CodePage::code(ch.unicode());
    return c < 0 ? unsigned('?') : unsigned(c);
}

} // namespace

std::optional<QString> EncodeBase64(QStringView text)
{
    const qsizetype n = text.size();
    if (n > MaxBase64Input)
        return std::nullopt;

    QString out;
    out.resize(4 * ((n + 2) / 3));
    QChar *o = out.data();
    const qsizetype whole = n - n % 3;
    qsizetype p = 0;
    for (; p < whole; p += 3) {
        const unsigned a = codeOf(text[p]), b = codeOf(text[p + 1]), c = codeOf(text[p + 2]);
        *o++ = Alphabet[a / 4];
        *o++ = Alphabet[(a % 4) * 16 + b / 16];
        *o++ = Alphabet[(b % 16) * 4 + c / 64];
        *o++ = Alphabet[c % 64];
    }
    if (n % 3 == 2) {
        const unsigned a = codeOf(text[p]), b = codeOf(text[p + 1]);
        *o++ = Alphabet[a / 4];
        *o++ = Alphabet[(a % 4) * 16 + b / 16];
        *o++ = Alphabet[(b % 16) * 4];
        *o++ = u'=';
    } else if (n % 3 == 1) {
        const unsigned a = codeOf(text[p]);
        *o++ = Alphabet[a / 4];
        *o++ = Alphabet[(a % 4) * 16];
        *o++ = u'=';
        *o++ = u'=';
    }
    return out;
}
