// The limit the log is measured against: a reader that does nothing but recv 1 MiB at a time into
// a buffer it drops. Timed as the log is (see timedreader.h).
//
//   bench_limitreader PORT N S   connects to 127.0.0.1:PORT and reads until it has N bytes and
//                                S seconds have passed since the first, or to the end

#include "timedreader.h"

#include <vector>

int main(int argc, char **argv)
{
    std::vector<char> buffer(size_t(1) << 20);
    return readTimed(
        argc, argv, "bench_limitreader",
        [&](size_t *size) {
            *size = buffer.size();
            return buffer.data();
        },
        [](size_t) {});
}
