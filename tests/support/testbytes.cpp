/*
 * Maps each step of one xorshift sequence to a byte, restarting for each payload.
 */
#include "tests/support/testbytes.h"

namespace {

// Must not be zero, or every step would give zero.
constexpr quint32 Seed = 2463534242u;

template <typename Map> QByteArray generate(qsizetype size, Map map)
{
    QByteArray bytes(size, Qt::Uninitialized);
    char *out = bytes.data();
    quint32 x = Seed;
    for (qsizetype i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = map(x);
    }
    return bytes;
}

} // namespace

QByteArray TestBytes::printable(qsizetype size)
{
    // The remainder is 0 to 94, so the characters are 32 to 126.
    return generate(size, [](quint32 x) { return char(' ' + x % 95); });
}

QByteArray TestBytes::noise(qsizetype size)
{
    return generate(size, [](quint32 x) { return char(x); });
}
