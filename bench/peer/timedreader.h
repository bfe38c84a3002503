#pragma once

// What the limit reader and the keeping reader share: the arguments, the connect and every recv
// bounded by Bound, the loop timed from the moment the first bytes are taken in to the moment the
// last are, and what they print: "bytes" (after the first recv) and "seconds" between the two.
// room(&size) gives where the next bytes go and how many fit there; took(n) says n went there.
// A connect or a recv that waits longer than Bound ends it with exit code 3 and a line on stderr.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

constexpr int Bound = 120; // seconds

template <typename Room, typename Took>
int readTimed(int argc, char **argv, const char *name, Room room, Took took)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s PORT N S\n", name);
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
        std::fprintf(stderr, "%s: connect: ", name);
        std::perror(nullptr);
        return 1;
    }
    using Clock = std::chrono::steady_clock;
    Clock::time_point first;
    Clock::time_point last;
    unsigned long long received = 0;
    unsigned long long afterFirst = 0;
    auto done = [&] {
        return received >= total && std::chrono::duration<double>(last - first).count() >= atLeast;
    };
    while (received == 0 || !done()) {
        size_t size = 0;
        char *to = room(&size);
        const ssize_t n = recv(fd, to, size, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            std::fprintf(stderr, "%s: waited %d s for bytes; giving up\n", name, Bound);
            return 3;
        }
        if (n <= 0)
            break;
        took(size_t(n));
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
