#pragma once

#include <QByteArray>

// The tests' payloads: one xorshift stream from a fixed seed, so every run sends the same bytes
// and a python3 peer can compute them too (tests/impaired/linkpeer.py writes the same noise).
class TestBytes
{
public:
    // ' ' to '~', no line breaks: text whose bytes on the wire are its own, with no period a peer
    // could resynchronise on by chance.
    static QByteArray printable(qsizetype size);

    // Every byte value, the low byte of each step.
    static QByteArray noise(qsizetype size);
};
