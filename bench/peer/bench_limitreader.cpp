// The limit the log is measured against: a reader that does nothing but recv 1 MiB at a time into
// a buffer it drops. Timed as the log is, from the moment the first bytes are taken in to the
// moment the last are: prints "bytes" (after the first recv) and "seconds" between the two.
//
//   bench_limitreader PORT N S   connects to 127.0.0.1:PORT and reads until it has N bytes and
//                                S seconds have passed since the first, or to the end
//
// A connect or a recv that waits longer than Bound ends it with exit code 3 and a line on stderr.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/time.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

constexpr int Bound = 120; // seconds

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_limitreader PORT N S\n");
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
        std::perror("bench_limitreader: connect");
        return 1;
    }
    std::vector<char> buffer(size_t(1) << 20);
    using Clock = std::chrono::steady_clock;
    Clock::time_point first;
    Clock::time_point last;
    unsigned long long received = 0;
    unsigned long long afterFirst = 0;
    auto done = [&] {
        return received >= total && std::chrono::duration<double>(last - first).count() >= atLeast;
    };
    while (received == 0 || !done()) {
        const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            std::fprintf(stderr, "bench_limitreader: waited %d s for bytes; giving up\n", Bound);
            return 3;
        }
        if (n <= 0)
            break;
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
