// The peer of the benchmarks: builds a pool of 64 MiB in one shape before it listens, then sends
// it over and over, so that making the bytes never limits the rate. It listens on 127.0.0.1, port
// 0, prints the port, then "accepted" once the connection is taken.
//
//   bench_peer SHAPE bytes N     sends N bytes, then closes its side and goes; with N = 0 it
//                                sends until the reader closes
//   bench_peer SHAPE bytes-closed N
//                                sends N bytes, closes its side, then waits for the reader's
//                                close and prints "closed" the moment it comes (a reset instead
//                                fails with exit code 1): whoever times the reader needs no
//                                polling of the kernel's tables beside the flood
//   bench_peer SHAPE seconds S   sends for S seconds as fast as the connection takes it, prints
//                                "produced" and "unsent" (bytes taken from the pool a MiB at a
//                                time, and what of the last MiB did not go), then closes its side
//                                and waits for the other's close
//
// Every wait has a bound: nobody connecting within AcceptBound, a reader that takes less than a
// MiB in StallBound, or no close from it within CloseBound ends the peer with exit code 3 and a
// line on stderr that says what it waited for.
//
// Shapes: random (random bytes), http (HTTP access-log lines with varying fields), lines (64-byte
// lines of random printable text), lf (bare LF), crlf (CR LF), byte (one byte repeated), and the
// two best cases the log squeezes to almost nothing: pattern (the 254 bytes other than CR and LF,
// repeated) and sameline (one 64-byte line repeated).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr size_t PoolSize = size_t(64) << 20;
constexpr size_t Piece = size_t(1) << 20;
constexpr int AcceptBound = 120; // seconds
constexpr int StallBound = 120;
constexpr int CloseBound = 300;
constexpr int HangExit = 3;

[[noreturn]] void hang(const char *what, int seconds)
{
    std::fprintf(stderr, "bench_peer: waited %d s for %s; giving up\n", seconds, what);
    std::exit(HangExit);
}

void setTimeout(int fd, int option, int seconds)
{
    const timeval t{seconds, 0};
    setsockopt(fd, SOL_SOCKET, option, &t, sizeof t);
}

std::string httpLines(size_t size)
{
    std::mt19937_64 r(1);
    auto pick = [&r](size_t n) { return size_t(r() % n); };
    const char *paths[] = {
        "/",          "/index.html", "/api/v1/users/", "/static/app.js?v=", "/img/logo.png",
        "/search?q=", "/login",      "/cart/items/"};
    const char *agents[] = {
        "Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0",
        "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
        "Chrome/120.0.0.0 Safari/537.36",
        "curl/7.88.1", "python-requests/2.31.0",
        "Mozilla/5.0 (iPhone; CPU iPhone OS 17_2 like Mac OS X) AppleWebKit/605.1.15"};
    const char *users[] = {"-", "-", "alice", "bob"};
    const char *methods[] = {"GET", "GET", "GET", "POST", "HEAD"};
    const int statuses[] = {200, 200, 200, 304, 404, 500};
    const char *referrers[] = {"-", "https://example.com/", "https://example.com/search"};
    std::string out;
    out.reserve(size + 512);
    long t = 1766390400;
    char line[512];
    while (out.size() < size) {
        t += long(pick(3));
        const int n = std::snprintf(
            line, sizeof line,
            "%zu.%zu.%zu.%zu - %s [22/Dec/2026:%02ld:%02ld:%02ld +0000] \"%s %s%zu HTTP/1.1\" %d "
            "%zu \"%s\" \"%s\"\r\n",
            pick(223) + 1, pick(256), pick(256), pick(256), users[pick(4)], t / 3600 % 24,
            t / 60 % 60, t % 60, methods[pick(5)], paths[pick(8)], pick(100000), statuses[pick(6)],
            pick(60000), referrers[pick(3)], agents[pick(5)]);
        out.append(line, size_t(n));
    }
    out.resize(size);
    return out;
}

bool makePool(const std::string &shape, std::string &pool)
{
    pool.resize(PoolSize);
    std::mt19937_64 r(7);
    if (shape == "random") {
        for (size_t i = 0; i < PoolSize; i += 8) {
            const unsigned long long v = r();
            std::memcpy(&pool[i], &v, 8);
        }
    } else if (shape == "http") {
        pool = httpLines(PoolSize);
    } else if (shape == "lines") {
        for (size_t i = 0; i < PoolSize; i += 64) {
            for (size_t k = 0; k < 63; ++k)
                pool[i + k] = char(0x20 + r() % 95);
            pool[i + 63] = '\n';
        }
    } else if (shape == "lf") {
        pool.assign(PoolSize, '\n');
    } else if (shape == "crlf") {
        for (size_t i = 0; i < PoolSize; i += 2) {
            pool[i] = '\r';
            pool[i + 1] = '\n';
        }
    } else if (shape == "byte") {
        pool.assign(PoolSize, 'A');
    } else if (shape == "pattern") {
        std::string cycle;
        for (int b = 0; b < 256; ++b) {
            if (b != '\n' && b != '\r')
                cycle.push_back(char(b));
        }
        // Each MiB starts the cycle afresh, as the peer this replaces sent it.
        for (size_t i = 0; i < PoolSize; ++i)
            pool[i] = cycle[(i % Piece) % cycle.size()];
    } else if (shape == "sameline") {
        for (size_t i = 0; i < PoolSize; ++i)
            pool[i] = i % 64 == 63 ? '\n' : char(0x20 + (i % 64) % 95);
    } else {
        return false;
    }
    return true;
}

// Half-closes, reads away what the reader still sends and waits for its close: 0 for an orderly
// one, -1 for a reset.
ssize_t drainUntilClosed(int fd)
{
    shutdown(fd, SHUT_WR);
    setTimeout(fd, SO_RCVTIMEO, CloseBound);
    static char sink[65536];
    ssize_t n;
    while ((n = recv(fd, sink, sizeof sink, 0)) > 0 || (n < 0 && errno == EINTR)) {
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        hang("the reader's close", CloseBound);
    return n;
}

// Prints "closed" once the reader closes in order; its reset is a failure.
int awaitClose(int fd)
{
    if (drainUntilClosed(fd) != 0) {
        std::perror("bench_peer: the reader did not close in order");
        return 1;
    }
    std::printf("closed\n");
    std::fflush(stdout);
    close(fd);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr,
                     "usage: bench_peer SHAPE bytes N | SHAPE bytes-closed N | SHAPE seconds S\n");
        return 2;
    }
    const std::string shape = argv[1];
    const bool timedMode = std::strcmp(argv[2], "seconds") == 0;
    const bool waitClose = std::strcmp(argv[2], "bytes-closed") == 0;
    const double amount = std::atof(argv[3]);
    std::string pool;
    if (!makePool(shape, pool)) {
        std::fprintf(stderr, "bench_peer: unknown shape %s\n", shape.c_str());
        return 2;
    }

    const int server = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (server < 0 || bind(server, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        listen(server, 1) != 0 ||
        getsockname(server, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        std::perror("bench_peer: listen");
        return 1;
    }
    std::printf("%d\n", ntohs(addr.sin_port));
    std::fflush(stdout);
    pollfd waiting{server, POLLIN, 0};
    int ready;
    while ((ready = poll(&waiting, 1, AcceptBound * 1000)) < 0 && errno == EINTR) {
    }
    if (ready == 0)
        hang("a reader to connect", AcceptBound);
    const int c = accept(server, nullptr, nullptr);
    if (c < 0) {
        std::perror("bench_peer: accept");
        return 1;
    }
    std::printf("accepted\n");
    std::fflush(stdout);
    // A blocking send comes back at least once a second, so that a stalled reader is noticed.
    setTimeout(c, SO_SNDTIMEO, 1);

    if (!timedMode) {
        const bool endless = amount <= 0;
        unsigned long long left = endless ? ~0ULL : static_cast<unsigned long long>(amount);
        size_t at = 0;
        // Progress is a MiB taken since the last mark; a trickle does not count.
        auto mark = std::chrono::steady_clock::now();
        size_t sinceMark = 0;
        while (left > 0) {
            const size_t n = size_t(std::min<unsigned long long>(left, PoolSize - at));
            const ssize_t sent = send(c, pool.data() + at, std::min(n, 4 * Piece), MSG_NOSIGNAL);
            if (sent < 0 && endless && (errno == EPIPE || errno == ECONNRESET))
                break;
            if (sent < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
                std::perror("bench_peer: send");
                return 1;
            }
            if (sent > 0) {
                left -= size_t(sent);
                at = (at + size_t(sent)) % PoolSize;
                sinceMark += size_t(sent);
            }
            const auto now = std::chrono::steady_clock::now();
            if (sinceMark >= Piece) {
                mark = now;
                sinceMark = 0;
            } else if (now - mark > std::chrono::seconds(StallBound)) {
                hang("the reader to take another MiB", StallBound);
            }
        }
        if (waitClose)
            return awaitClose(c);
        shutdown(c, SHUT_WR);
        close(c);
        return 0;
    }

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration<double>(amount);
    unsigned long long produced = 0;
    size_t at = 0;
    size_t pieceLeft = 0;
    for (;;) {
        const auto now = Clock::now();
        if (now >= deadline)
            break;
        if (pieceLeft == 0) {
            at %= PoolSize;
            pieceLeft = Piece;
            produced += Piece;
        }
        pollfd p{c, POLLOUT, 0};
        const int ms =
            int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count()) + 1;
        if (poll(&p, 1, ms) <= 0)
            continue;
        const ssize_t sent = send(c, pool.data() + at, pieceLeft, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            break;
        }
        at += size_t(sent);
        pieceLeft -= size_t(sent);
    }
    std::printf("produced %llu\nunsent %zu\n", produced, pieceLeft);
    std::fflush(stdout);
    drainUntilClosed(c);
    close(c);
    return 0;
}
