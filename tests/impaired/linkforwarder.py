#!/usr/bin/env python3
"""An impaired link between two network namespaces of our own.

Creates namespaces A and B, a TUN device in each (10.77.0.1 and fe80::1 in A, 10.77.0.2 and
fe80::2 in B) and forwards
every packet between them in user space, with delay, jitter, loss, reordering, a rate limit, or
none at all (dark). Prints READY once the link is up. Reads impairments as JSON lines on stdin
(keys: delay, jitter, reorder in ms; loss and reorder_share 0..1; dark, both ways; dark_to_b, from
A to B only; dark_to_a, from B to A only; rate in bit/s, which tbf from iproute2 applies on both devices); any key left out is
0. Each line is answered with OK. At the end of stdin it removes both namespaces.

    linkforwarder.py NAMESPACE_A NAMESPACE_B
"""

import fcntl, heapq, json, os, random, select, struct, subprocess, sys, time

TUNSETIFF = 0x400454CA
IFF_TUN, IFF_NO_PI = 0x0001, 0x1000
ADDRESS = {0: "10.77.0.1", 1: "10.77.0.2"}


def ip(*args):
    subprocess.run(["ip", *args], check=True, stdout=subprocess.DEVNULL)


def open_tun(name):
    fd = os.open("/dev/net/tun", os.O_RDWR | os.O_NONBLOCK)
    fcntl.ioctl(fd, TUNSETIFF, struct.pack("16sH", name.encode(), IFF_TUN | IFF_NO_PI))
    return fd


def main():
    spaces = sys.argv[1:3]
    fds = []
    devs = []
    try:
        for i, ns in enumerate(spaces):
            ip("netns", "add", ns)
            dev = "tl%d%d" % (os.getpid() % 100000, i)
            fds.append(open_tun(dev))
            devs.append(dev)
            ip("link", "set", dev, "netns", ns)
            ip("-n", ns, "link", "set", "lo", "up")
            ip("-n", ns, "addr", "add", ADDRESS[i] + "/32", "peer", ADDRESS[1 - i], "dev", dev)
            ip("-n", ns, "addr", "add", "fe80::%d/64" % (i + 1), "dev", dev, "nodad")
            ip("-n", ns, "link", "set", dev, "up")
        print("READY", flush=True)
        forward(fds, spaces, devs)
    finally:
        for ns in spaces:
            subprocess.run(["ip", "netns", "del", ns], stderr=subprocess.DEVNULL)


def set_rate(spaces, devs, rate):
    for ns, dev in zip(spaces, devs):
        if rate:
            subprocess.run(["tc", "-n", ns, "qdisc", "replace", "dev", dev, "root", "tbf", "rate",
                            str(int(rate)), "burst", "8k", "latency", "400ms"], check=True)
        else:
            subprocess.run(["tc", "-n", ns, "qdisc", "del", "dev", dev, "root"],
                           stderr=subprocess.DEVNULL)


def forward(fds, spaces, devs):
    link = {}
    rng = random.Random(7)
    queue = []  # (due, order, out fd, packet)
    order = 0
    stdin = sys.stdin.fileno()
    pending = b""
    while True:
        now = time.monotonic()
        timeout = max(0.0, queue[0][0] - now) if queue else 1.0
        readable, _, _ = select.select([stdin] + fds, [], [], timeout)
        now = time.monotonic()
        for fd in readable:
            if fd == stdin:
                data = os.read(stdin, 65536)
                if not data:
                    return
                pending += data
                while b"\n" in pending:
                    line, pending = pending.split(b"\n", 1)
                    if line.strip():
                        new = json.loads(line)
                        if new.get("rate", 0) != link.get("rate", 0):
                            set_rate(spaces, devs, new.get("rate", 0))
                        link = new
                        print("OK", flush=True)
                continue
            side = fds.index(fd)
            for _ in range(64):
                try:
                    packet = os.read(fd, 65536)
                except BlockingIOError:
                    break
                if link.get("dark") or link.get(("dark_to_b", "dark_to_a")[side]):
                    continue
                if rng.random() < link.get("loss", 0):
                    continue
                due = now
                delay = link.get("delay", 0) + rng.uniform(-1, 1) * link.get("jitter", 0)
                if rng.random() < link.get("reorder_share", 0):
                    delay += link.get("reorder", 0)
                due += max(0.0, delay) / 1000
                order += 1
                heapq.heappush(queue, (due, order, fds[1 - side], packet))
        while queue and queue[0][0] <= now:
            _, _, out, packet = heapq.heappop(queue)
            try:
                os.write(out, packet)
            except OSError:
                pass


if __name__ == "__main__":
    main()
