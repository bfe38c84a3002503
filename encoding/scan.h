#pragma once

#include <QtGlobal>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

// Finding line breaks and runs of ASCII in bytes and UTF-16 at the speed of memory: 16 bytes a
// step where SSE2 is there (always on x86-64), a character a step elsewhere. Inline, as the log
// asks once a line. Qt's own searches look for one character; a break is either of two.
namespace Scan {

namespace Detail {
#ifdef __SSE2__
inline __m128i load(const void *p)
{
    return _mm_loadu_si128(static_cast<const __m128i *>(p));
}

// One bit per byte that is a CR or LF, of the 16 at p.
inline unsigned breaks(const char *p)
{
    const __m128i v = load(p);
    return unsigned(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')),
                                                   _mm_cmpeq_epi8(v, _mm_set1_epi8('\n')))));
}

// Two bits per character that is a CR or LF, of the 8 at p.
inline unsigned breaks(const char16_t *p)
{
    const __m128i v = load(p);
    return unsigned(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi16(v, _mm_set1_epi16('\r')),
                                                   _mm_cmpeq_epi16(v, _mm_set1_epi16('\n')))));
}
#endif
} // namespace Detail

// The first CR or LF in [from, end), or end.
template <typename Char> inline const Char *findLineBreak(const Char *from, const Char *end)
{
    static_assert(sizeof(Char) == 1 || sizeof(Char) == 2);
#ifdef __SSE2__
    constexpr qsizetype Lanes = qsizetype(16 / sizeof(Char));
    while (end - from >= 2 * Lanes) {
        const unsigned low = Detail::breaks(from);
        const unsigned high = Detail::breaks(from + Lanes);
        if ((low | high) != 0)
            return from + __builtin_ctz(low | (high << 16)) / int(sizeof(Char));
        from += 2 * Lanes;
    }
    if (end - from >= Lanes) {
        if (const unsigned m = Detail::breaks(from))
            return from + __builtin_ctz(m) / int(sizeof(Char));
        from += Lanes;
    }
#endif
    while (from < end && *from != '\r' && *from != '\n')
        ++from;
    return from;
}

// The CR and the LF among the 64 bytes at p, one bit per byte, the lowest for the first.
struct Breaks64
{
    quint64 cr = 0;
    quint64 lf = 0;
};

// Four loads that do not wait for one another: a search from break to break waits for each.
inline Breaks64 lineBreaks64(const char *p)
{
    Breaks64 out;
#ifdef __SSE2__
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    const auto bits = [](__m128i v, __m128i ch) {
        return quint64(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, ch))));
    };
    const __m128i a = Detail::load(p);
    const __m128i b = Detail::load(p + 16);
    const __m128i c = Detail::load(p + 32);
    const __m128i d = Detail::load(p + 48);
    out.cr = bits(a, cr) | bits(b, cr) << 16 | bits(c, cr) << 32 | bits(d, cr) << 48;
    out.lf = bits(a, lf) | bits(b, lf) << 16 | bits(c, lf) << 32 | bits(d, lf) << 48;
#else
    for (int i = 0; i < 64; ++i) {
        out.cr |= quint64(p[i] == '\r') << i;
        out.lf |= quint64(p[i] == '\n') << i;
    }
#endif
    return out;
}

// The first byte of [from, end) at or above 0x80, or end.
inline const char *endOfAscii(const char *from, const char *end)
{
#ifdef __SSE2__
    while (end - from >= 16) {
        if (const unsigned m = unsigned(_mm_movemask_epi8(Detail::load(from))))
            return from + __builtin_ctz(m);
        from += 16;
    }
#endif
    while (from < end && uchar(*from) < 0x80)
        ++from;
    return from;
}

// The end of the run of one byte repeated that starts at from: the first byte of [from, end) that
// is not ch, or end. A flood of bare line breaks is one long run.
inline const char *endOfRun(const char *from, const char *end, char ch)
{
#ifdef __SSE2__
    const __m128i v = _mm_set1_epi8(ch);
    while (end - from >= 16) {
        const unsigned same = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(Detail::load(from), v)));
        if (same != 0xffff)
            return from + __builtin_ctz(~same);
        from += 16;
    }
#endif
    while (from < end && *from == ch)
        ++from;
    return from;
}

// The end of the run of the pair first, second repeated that starts at from: from plus twice the
// number of whole pairs that follow there (a run of CR LF).
inline const char *endOfPairs(const char *from, const char *end, char first, char second)
{
#ifdef __SSE2__
    const __m128i v = _mm_set1_epi16(short(quint16(uchar(first)) | quint16(uchar(second)) << 8));
    while (end - from >= 16) {
        const unsigned same = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(Detail::load(from), v)));
        if (same != 0xffff)
            return from + (__builtin_ctz(~same) & ~1);
        from += 16;
    }
#endif
    while (end - from >= 2 && from[0] == first && from[1] == second)
        from += 2;
    return from;
}

} // namespace Scan
