#include "net/streamcopy.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Below this the cache is the better place for the bytes, and memcpy the faster copy.
constexpr std::size_t StreamFrom = 16 << 10;

} // namespace

void streamCopy(char *to, const char *from, std::size_t count)
{
#if defined(__SSE2__)
    if (count >= StreamFrom) {
        const std::size_t head = (16 - (reinterpret_cast<std::uintptr_t>(to) & 15)) & 15;
        std::memcpy(to, from, head);
        to += head;
        from += head;
        count -= head;
        const std::size_t body = count & ~std::size_t(63);
        for (std::size_t i = 0; i < body; i += 64) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + i + 16));
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + i + 32));
            const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + i + 48));
            _mm_stream_si128(reinterpret_cast<__m128i *>(to + i), a);
            _mm_stream_si128(reinterpret_cast<__m128i *>(to + i + 16), b);
            _mm_stream_si128(reinterpret_cast<__m128i *>(to + i + 32), c);
            _mm_stream_si128(reinterpret_cast<__m128i *>(to + i + 48), d);
        }
        // Streamed stores are weakly ordered: visible to other threads before the bytes are told.
        _mm_sfence();
        to += body;
        from += body;
        count -= body;
    }
#endif
    std::memcpy(to, from, count);
}
