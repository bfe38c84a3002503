// The bound for a program that keeps what it receives: a reader that recvs into fresh 1 MiB chunks
// and keeps every byte, never reusing a chunk, so that it pays the page faults a log pays. Timed
// as the limit reader is, from the moment the first bytes are taken in to the moment the last are:
// prints "bytes" (after the first recv) and "seconds" between the two.
//
//   bench_keepingreader PORT N S   connects to 127.0.0.1:PORT and reads until it has N bytes and
//                                  S seconds have passed since the first, or to the end

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

constexpr int Bound = 120; // seconds, as the limit reader waits

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_keepingreader PORT N S\n");
        return 2;
    }
    const unsigned long long total = std::strtoull(argv[2], nullptr, 10);
    const double atLeast = std::atof(argv[3]);
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<unsigned short>(std::atoi(argv[1])));
    const timeval bound{Bound, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound); // bounds the connect too
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        std::perror("bench_keepingreader: connect");
        return 1;
    }
    constexpr size_t ChunkSize = size_t(1) << 20;
    std::vector<std::unique_ptr<char[]>> chunks;
    size_t used = ChunkSize; // of the last chunk
    using Clock = std::chrono::steady_clock;
    Clock::time_point first;
    Clock::time_point last;
    unsigned long long received = 0;
    unsigned long long afterFirst = 0;
    auto done = [&] {
        return received >= total && std::chrono::duration<double>(last - first).count() >= atLeast;
    };
    while (received == 0 || !done()) {
        if (used == ChunkSize) {
            // Not zeroed: its pages fault in as recv writes them, as a log's do.
            chunks.emplace_back(new char[ChunkSize]);
            used = 0;
        }
        const ssize_t n = recv(fd, chunks.back().get() + used, ChunkSize - used, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            std::fprintf(stderr, "bench_keepingreader: waited %d s for bytes; giving up\n", Bound);
            return 3;
        }
        if (n <= 0)
            break;
        used += size_t(n);
        last = Clock::now();
        if (received == 0)
            first = last;
        else
            afterFirst += static_cast<unsigned long long>(n);
        received += static_cast<unsigned long long>(n);
    }
    close(fd);
    std::printf("bytes %llu\nseconds %.6f\n", afterFirst,
                std::chrono::duration<double>(last - first).count());
    return done() ? 0 : 1;
}
