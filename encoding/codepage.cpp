#include "codepage.h"

#include "encoding/scan.h"

#include <algorithm>
#include <memory>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// The characters of bytes 0x80..0x9F; the rest of the code page is Latin-1. The five bytes the code
// page leaves undefined keep the C1 control of the same value, so every byte survives a round trip.
constexpr char16_t HighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, // 0x80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F, // 0x88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 0x90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178, // 0x98
};

constexpr bool isUndefinedByte(unsigned b)
{
    return b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D;
}

// 0..255, or -1. Only called for characters at or above 0x80.
int highCode(char16_t ch)
{
    if (ch >= 0xA0 && ch <= 0xFF)
        return ch;
    if (ch < 0xA0) // C1 controls: only the five the code page leaves undefined
        return isUndefinedByte(ch) ? ch : -1;
    for (int i = 0; i < 32; ++i) {
        if (HighControls[i] == ch && !isUndefinedByte(0x80 + i))
            return 0x80 + i;
    }
    return -1;
}

// The byte of every UTF-16 code unit, '?' where the code page lacks it: one look-up per
// character, as a text of many megabytes is sent at wire speed.
const unsigned char *byteOfCharacter()
{
    static const auto table = [] {
        auto t = std::make_unique<unsigned char[]>(0x10000);
        for (int ch = 0; ch < 0x10000; ++ch) {
            const int c = ch < 0x80 ? ch : highCode(char16_t(ch));
            t[ch] = c < 0 ? '?' : (unsigned char)c;
        }
        return t;
    }();
    return table.get();
}

} // namespace

namespace CodePage {

QByteArray fromUnicode(QStringView text)
{
    QByteArray out(text.size(), Qt::Uninitialized);
    out.truncate(fromUnicode(text, out.data()));
    return out;
}

qsizetype fromUnicode(QStringView text, char *out)
{
    const char16_t *in = text.utf16();
    const qsizetype n = text.size();
    const unsigned char *table = byteOfCharacter();
    qsizetype i = 0;
    qsizetype o = 0;
#ifdef __SSE2__
    // 16 characters a step: each packed to its low byte, then the few the code page moves
    // (0x80..0x9F and beyond 0xFF) put right through the table. A step with a surrogate goes a
    // character at a time below, as a pair gives one byte.
    const __m128i highByte = _mm_set1_epi16(short(0xFF00));
    const __m128i c1Mask = _mm_set1_epi16(short(0xFFE0));
    const __m128i c1 = _mm_set1_epi16(0x0080);
    const __m128i surrogateMask = _mm_set1_epi16(short(0xF800));
    const __m128i surrogate = _mm_set1_epi16(short(0xD800));
    const __m128i zero = _mm_setzero_si128();
    const auto moved = [&](__m128i v) {
        const __m128i wide =
            _mm_xor_si128(_mm_cmpeq_epi16(_mm_and_si128(v, highByte), zero), _mm_set1_epi16(-1));
        return _mm_or_si128(wide, _mm_cmpeq_epi16(_mm_and_si128(v, c1Mask), c1));
    };
    const auto surrogates = [&](__m128i v) {
        return _mm_cmpeq_epi16(_mm_and_si128(v, surrogateMask), surrogate);
    };
#endif
    while (i < n) {
#ifdef __SSE2__
        for (; i + 16 <= n; i += 16, o += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i + 8));
            if (_mm_movemask_epi8(_mm_or_si128(surrogates(a), surrogates(b))) != 0)
                break;
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + o), _mm_packus_epi16(a, b));
            for (unsigned m = unsigned(_mm_movemask_epi8(_mm_packs_epi16(moved(a), moved(b))));
                 m != 0; m &= m - 1) {
                const int k = __builtin_ctz(m);
                out[o + k] = char(table[in[i + k]]);
            }
        }
#endif
        // The step with a surrogate, or the last few characters, one at a time.
        const qsizetype end = std::min(n, i + 16);
        while (i < end) {
            const char16_t ch = in[i++];
            if (QChar::isSurrogate(ch)) {
                // A surrogate pair is one character the code page lacks: one '?'.
                if (QChar::isHighSurrogate(ch) && i < n && QChar::isLowSurrogate(in[i]))
                    ++i;
                out[o++] = '?';
                continue;
            }
            out[o++] = char(table[ch]);
        }
    }
    return o;
}

QString toUnicode(QByteArrayView bytes)
{
    // Latin-1 already gives every byte but 0x80..0x9F its character.
    QString text = QString::fromLatin1(bytes);
    const unsigned char *src = reinterpret_cast<const unsigned char *>(bytes.data());
    const qsizetype n = bytes.size();
    char16_t *dst = nullptr;
    qsizetype i = 0;
    while (i < n) {
        i = Scan::endOfAscii(bytes.data() + i, bytes.data() + n) - bytes.data();
        if (i >= n)
            break;
        const unsigned char b = src[i];
        if (b >= 0x80 && b < 0xA0) {
            if (!dst)
                dst = reinterpret_cast<char16_t *>(text.data());
            dst[i] = HighControls[b - 0x80];
        }
        ++i;
    }
    return text;
}

int code(char16_t ch)
{
    return ch < 0x80 ? int(ch) : highCode(ch);
}

char16_t character(unsigned char byte)
{
    return byte >= 0x80 && byte < 0xA0 ? HighControls[byte - 0x80] : char16_t(byte);
}

} // namespace CodePage
