#!/usr/bin/env python3
"""The far end of the impaired link, run in namespace B: listens on 10.77.0.2, prints PORT n,
takes one connection and does what its mode says, then prints how it ended.

    linkpeer.py read [half]   reads all; COUNT n after each read; END n sha256, RESET n or TIMEOUT n
    linkpeer.py read probe    the same, with keep-alive probes every second, so that a connection
                              that ended on our side while no packet came through is found (reset)
    linkpeer.py write N       sends N pseudo-random bytes then a FIN; SENT n sha256
    linkpeer.py answer        answers each line L with "A" L, until the end; END rounds
    linkpeer.py idle          takes the connection and sits on it
"""

import hashlib, socket, sys, time

mode = sys.argv[1]
srv = socket.socket()
srv.bind(("10.77.0.2", 0))
srv.listen(1)
print("PORT", srv.getsockname()[1], flush=True)
c, _ = srv.accept()
srv.close()


def noise(n):
    x, out = 2463534242, bytearray(n)
    for i in range(n):
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        out[i] = x & 0xFF
    return bytes(out)


try:
    if mode == "read":
        h, n = hashlib.sha256(), 0
        if sys.argv[2:] == ["half"]:
            c.shutdown(socket.SHUT_WR)
        elif sys.argv[2:] == ["probe"]:
            c.setsockopt(socket.SOL_SOCKET, socket.SO_KEEPALIVE, 1)
            c.setsockopt(socket.IPPROTO_TCP, socket.TCP_KEEPIDLE, 1)
            c.setsockopt(socket.IPPROTO_TCP, socket.TCP_KEEPINTVL, 1)
            c.setsockopt(socket.IPPROTO_TCP, socket.TCP_KEEPCNT, 120)
        while True:
            d = c.recv(65536)
            if not d:
                break
            h.update(d)
            n += len(d)
            print("COUNT", n, flush=True)
        print("END", n, h.hexdigest(), flush=True)
    elif mode == "write":
        data = noise(int(sys.argv[2]))
        c.sendall(data)
        c.shutdown(socket.SHUT_WR)
        while c.recv(65536):
            pass
        print("SENT", len(data), hashlib.sha256(data).hexdigest(), flush=True)
    elif mode == "answer":
        f = c.makefile("rb")
        rounds = 0
        for line in f:
            c.sendall(b"A" + line)
            rounds += 1
        print("END", rounds, flush=True)
    else:
        while c.recv(65536):
            pass
        print("END", 0, flush=True)
except ConnectionResetError:
    print("RESET", n if mode == "read" else 0, flush=True)
except TimeoutError:
    print("TIMEOUT", n if mode == "read" else 0, flush=True)
