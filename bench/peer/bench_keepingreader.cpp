// The bound for a program that keeps what it receives: a reader that recvs into fresh 1 MiB chunks
// and keeps every byte, never reusing a chunk, so that it pays the page faults a log pays. Timed
// as the limit reader is (see timedreader.h).
//
//   bench_keepingreader PORT N S   connects to 127.0.0.1:PORT and reads until it has N bytes and
//                                  S seconds have passed since the first, or to the end

#include "timedreader.h"

#include <memory>
#include <vector>

int main(int argc, char **argv)
{
    constexpr size_t ChunkSize = size_t(1) << 20;
    std::vector<std::unique_ptr<char[]>> chunks;
    size_t used = ChunkSize; // of the last chunk
    return readTimed(
        argc, argv, "bench_keepingreader",
        [&](size_t *size) {
            if (used == ChunkSize) {
                // Not zeroed: its pages fault in as recv writes them, as a log's do.
                chunks.emplace_back(new char[ChunkSize]);
                used = 0;
            }
            *size = ChunkSize - used;
            return chunks.back().get() + used;
        },
        [&](size_t n) { used += n; });
}
