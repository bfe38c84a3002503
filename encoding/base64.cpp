#include "encoding/base64.h"

#include "encoding/codepage.h"

#include <QByteArray>

std::optional<QString> EncodeBase64(QStringView text)
{
    if (text.size() > MaxBase64Input)
        return std::nullopt;
    // One character (one UTF-16 unit) at a time, as the code page gives it; a character it lacks
    // is '?'. A character outside the Basic Multilingual Plane is two units here, so two '?',
    // where the wire sends it as one '?'.
    QByteArray bytes(text.size(), Qt::Uninitialized);
    char *out = bytes.data();
    for (const QChar ch : text) {
        const int code = CodePage::code(ch.unicode());
        *out++ = code < 0 ? '?' : char(code);
    }
    return QString::fromLatin1(bytes.toBase64());
}
