#pragma once

#include <QString>

#include <optional>

// Base64 (RFC 4648, standard alphabet, "=" padding) of the code-page bytes of a text, in one line.
// Texts longer than MaxBase64Input characters cannot be encoded: the result is empty (no text).
inline constexpr qsizetype MaxBase64Input = 32767;

std::optional<QString> EncodeBase64(QStringView text);
