"""Many floods received by the real program, as a person gets it: the built tessalink on its own
Xvfb display (-noreset) under openbox, N client sessions opened from the Winsock menu and
connected through the Connect dialog with xdotool keys, each to its own bench_peer sending a
pre-built 64 MiB pool of one shape; beside it in the same run, N limit readers (bench_limitreader,
recv 1 MiB at a time into one buffer) and N keeping readers (bench_keepingreader, recv into fresh
1 MiB chunks kept to the end) fed by the same peer the same way, as bench_floods feeds them.

    bench_floods_xvfb.py <tessalink> [MiB] [seconds] [counts] [shapes] [runs]
        each run takes at least MiB in all (default 2048) and seconds per session (default 2),
        whichever is longer; counts: session counts (default 1,4,16); shapes: the shapes of
        bench_peer (default random; also http, lines, lf, crlf, byte); runs: default 3
    taskset -c 0,1 python3 bench_floods_xvfb.py ...   pins the program, the X server, openbox,
        the peers, the readers and this script alike (they all inherit the affinity)

bench_peer, bench_limitreader and bench_keepingreader are taken from the build tree the program
lies in (<build>/bench/peer/). Each run of the program starts it afresh; the windows stay where
the program cascades them in a frame of its first size, the last one opened on top: four places,
so that with 16 sessions twelve logs lie wholly under the last four and are not painted.

What is measured, for every figure min / median / max over the runs:
- The readers' rate, as bench_floods takes it: the sum of each reader's bytes after its first
  recv over its time from the first recv to the last.
- The program's rate from outside: each peer is stopped (SIGSTOP) until every session is
  connected, then all are let go at once; each sends a fixed amount and closes its side. A
  session's time runs from its peer's "accepted" to the moment the program closes its own side
  of that connection, which the peer waits for and reports ("closed"; a close with bytes unread
  comes as a reset, and fails the run), so that nothing polls the kernel beside the flood: the
  window closes when the peer's close reaches it, which the socket reports only after every byte
  before it was handed to the log, and after the log took the line "Connection Closed". The rate
  is the sum of each session's amount over its time; it includes the first batch, which the
  readers' rates leave out. Beside it, all the bytes over the span from the first "accepted" to
  the last close: lower where the sessions do not end together.
- The program's resident memory (VmRSS from /proc) once settled after the flood, less what it
  was before, per byte received; and its peak (VmHWM) the same way. Settled is still for
  SETTLE_S: longer than the second after its last take in which the chunk stock lets its spare
  buffers go (up to 56 MiB on 15 cores), so that the figure is what the logs keep; the spares
  count in the peak.
- Responsiveness as the window manager sees it: every 50 ms during the flood a _NET_WM_PING is
  sent to the frame over a connection of this script's own, and the time until the program's
  answer reaches the root window is taken. The program answers on its UI thread, when the event
  loop comes to the X events, so the longest ping is close to the longest wait a key press or a
  click gets (bench_floods gives the event loop's longest pass itself).

On a virtual machine whose host takes the guest's free memory back, memory freed a few seconds
ago faults in many times faster than memory at rest; so the keeping readers and the program's
flood each start once the memory the last of them freed has rested REST_S seconds (see
bench/common/figures.h), and every run, at every session count, meets the same memory.

Every wait is bounded: a hang says what it waited for, and the script ends with exit code 3.
"""

import os
import queue
import signal
import socket
import struct
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "log"))

import xscreen  # noqa: E402
from bench_send_xvfb import proc_status, reset_peak, settled_rss, spread  # noqa: E402
from driver import Run, StepFailed, wait_until  # noqa: E402

MIB = 1 << 20
BOUND = 300  # seconds: no flood, no reader and no settling waits longer
PING_EVERY = 0.05
PING_BOUND = 30
SETTLE_S = 1.5  # still this long: the chunk stock has let its spare buffers go
SHAPES = {
    "random": "random bytes",
    "http": "HTTP access-log lines",
    "lines": "64-byte random printable lines",
    "lf": "bare LF",
    "crlf": "CR LF",
    "byte": "a byte repeated",
}
ESTABLISHED = 0x01


class Lines(threading.Thread):
    """Reads a child's output a line at a time, each with the moment it came."""

    def __init__(self, stream):
        super().__init__(daemon=True)
        self.stream = stream
        self.lines = queue.Queue()
        self.start()

    def run(self):
        for line in self.stream:
            self.lines.put((time.monotonic(), line.decode("latin-1").strip()))
        self.lines.put((time.monotonic(), None))

    def next(self, what, timeout=60):
        try:
            at, line = self.lines.get(timeout=timeout)
        except queue.Empty:
            raise StepFailed("timed out after %.0f s waiting for %s" % (timeout, what))
        if line is None:
            raise StepFailed("%s: the process ended first" % what)
        return at, line


def loopback_sockets():
    """(local port, remote port) -> state of the TCP sockets on 127.0.0.1."""
    found = {}
    with open("/proc/net/tcp") as f:
        next(f)
        for line in f:
            fields = line.split()
            local, remote = fields[1].split(":"), fields[2].split(":")
            if local[0] != "0100007F":
                continue
            found[(int(local[1], 16), int(remote[1], 16))] = int(fields[3], 16)
    return found


class Pinger(threading.Thread):
    """Sends _NET_WM_PING to a window every PING_EVERY s and times each answer, until stopped.

    Speaks the few requests it needs over an X connection of its own (xscreen makes the
    handshake): InternAtom, ChangeWindowAttributes on the root (StructureNotify, with which the
    answer is sent there) and SendEvent.
    """

    def __init__(self, display, window):
        super().__init__(daemon=True)
        self.x = xscreen.Display(display, timeout=1.0)
        self.window = window
        self.sequence = 0
        self.protocols = self._intern(b"WM_PROTOCOLS")
        self.ping = self._intern(b"_NET_WM_PING")
        self._request(struct.pack("<BxHIII", 2, 4, self.x.root, 0x800, 0x20000))
        self.times = []
        self.unanswered = 0
        self.halt = threading.Event()

    def _request(self, data):
        self.x.sock.sendall(data)
        self.sequence = (self.sequence + 1) & 0xFFFF

    def _read(self, until):
        while True:
            try:
                return self.x._read(32)
            except socket.timeout:
                if time.monotonic() >= until:
                    return None

    def _intern(self, name):
        pad = (4 - len(name) % 4) % 4
        self._request(struct.pack("<BBHHxx", 16, 0, 2 + (len(name) + pad) // 4, len(name)) + name + b"\0" * pad)
        until = time.monotonic() + 10
        while True:
            head = self._read(until)
            if head is None:
                raise StepFailed("the X server did not answer InternAtom %s in 10 s" % name.decode())
            if head[0] == 0:
                raise StepFailed("InternAtom %s failed with X error %d" % (name.decode(), head[1]))
            if head[0] == 1 and struct.unpack_from("<H", head, 2)[0] == self.sequence:
                return struct.unpack_from("<I", head, 8)[0]

    def ping_once(self, serial):
        event = struct.pack("<BBHII5I", 33, 32, 0, self.window, self.protocols,
                            self.ping, serial, self.window, 0, 0)
        start = time.monotonic()
        self._request(struct.pack("<BBHII", 25, 0, 11, self.window, 0) + event)
        until = start + PING_BOUND
        while True:
            head = self._read(until)
            if head is None:
                return None
            if head[0] == 0:
                raise StepFailed("SendEvent of _NET_WM_PING failed with X error %d" % head[1])
            if head[0] & 0x7F != 33:
                continue
            window, kind, what, answer = struct.unpack_from("<IIII", head, 4)
            if kind == self.protocols and what == self.ping and answer == serial:
                return time.monotonic() - start

    def run(self):
        serial = 1
        while not self.halt.is_set():
            took = self.ping_once(serial)
            if took is None:
                self.unanswered += 1
            else:
                self.times.append(took)
            serial += 1
            self.halt.wait(PING_EVERY)

    def stop(self):
        self.halt.set()
        self.join(PING_BOUND + 5)
        self.x.close()


class Tools:
    def __init__(self, exe):
        build = os.path.dirname(os.path.dirname(os.path.abspath(exe)))
        folder = os.path.join(build, "bench", "peer")
        self.peer = os.path.join(folder, "bench_peer")
        self.limit = os.path.join(folder, "bench_limitreader")
        self.keeping = os.path.join(folder, "bench_keepingreader")
        for path in (self.peer, self.limit, self.keeping):
            if not os.access(path, os.X_OK):
                raise SystemExit("%s is missing: build the targets bench_peer bench_limitreader "
                                 "bench_keepingreader in the program's build tree" % path)


def end_all(processes):
    for proc in processes:
        if proc.poll() is None:
            proc.kill()
        proc.wait(5)


REST_S = 20
last_freed = time.monotonic()


def memory_freed():
    global last_freed
    last_freed = time.monotonic()


def rest_memory():
    time.sleep(max(0.0, last_freed + REST_S - time.monotonic()))


def readers_rate(reader, tools, shape, count, total, seconds):
    """N endless peers, each read by its own reader in parallel: the sum of the readers' rates."""
    peers, readers = [], []
    try:
        for _ in range(count):
            peers.append(subprocess.Popen([tools.peer, shape, "bytes", "0"], stdout=subprocess.PIPE))
        outputs = [Lines(p.stdout) for p in peers]
        ports = [out.next("%s's port" % tools.peer)[1] for out in outputs]
        for port in ports:
            readers.append(subprocess.Popen([reader, port, str(total // count), str(seconds)],
                                            stdout=subprocess.PIPE))
        deadline = time.monotonic() + BOUND
        rate = 0.0
        for r in readers:
            try:
                out, _ = r.communicate(timeout=max(1, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                raise StepFailed("timed out after %d s waiting for %s to end" % (BOUND, reader))
            if r.returncode != 0:
                raise StepFailed("%s ended with exit code %d" % (reader, r.returncode))
            said = dict(line.split() for line in out.decode().splitlines() if len(line.split()) == 2)
            rate += float(said["bytes"]) / MIB / float(said["seconds"])
        return rate
    finally:
        end_all(readers + peers)


def wait_floods(outputs, ports):
    """Each peer's "accepted" and its "closed": the moment the program closed its side."""
    starts = [out.next("bench_peer's \"accepted\"", timeout=BOUND)[0] for out in outputs]
    deadline = time.monotonic() + BOUND
    ends = []
    for out, port in zip(outputs, ports):
        # The peer prints "closed" once the program's orderly close reaches it; a close with bytes
        # unread is a reset, which the peer fails on, and so does this run.
        what = "the program to take every byte from the peer on port %d and close its side" % port
        ends.append(out.next(what, timeout=max(0.0, deadline - time.monotonic()))[0])
    return starts, ends


def program_run(exe, tools, shape, count, amount):
    """One run of the program with count sessions, amount bytes each; its figures."""
    with Run(exe, "bench-floods-xvfb-%s-%d" % (shape, count), "openbox") as run:
        run.start_app()
        run.step("start %d peers sending %s and stop them until every session is connected" % (count, shape))
        peers, outputs = [], []
        for i in range(count):
            peer = run.spawn("bench_peer %d" % i, [tools.peer, shape, "bytes-closed", str(amount)], stdout=subprocess.PIPE)
            peers.append(peer)
            outputs.append(Lines(peer.stdout))
        ports = []
        try:
            for peer, out in zip(peers, outputs):
                ports.append(int(out.next("bench_peer's port")[1]))
                os.kill(peer.pid, signal.SIGSTOP)
            for port in ports:
                session = run.open_session("client")
                run.connect(session, port)
                session.wait_log_lines(["Connection established to 127.0.0.1"])
                wait_until("the program's socket connected to port %d" % port, lambda: [
                    key for key, state in loopback_sockets().items()
                    if key[1] == port and state == ESTABLISHED])
            run.park_mouse()

            pid = run.app.pid
            rss_before = proc_status(pid, "VmRSS")
            reset_peak(pid)
            pinger = Pinger(run.display, run.frame)
            run.step("let the memory rest, then the %d peers go, and wait for the program to close "
                     "each connection" % count)
            rest_memory()
            pinger.start()
        finally:
            for peer in peers:
                os.kill(peer.pid, signal.SIGCONT)
        try:
            starts, ends = wait_floods(outputs, ports)
        finally:
            pinger.stop()
        run.step("wait for the program's memory to settle")
        rss_after = settled_rss(pid, 0, "the program's resident memory to settle", timeout=BOUND,
                                still=SETTLE_S)
        received = count * amount
        return {
            "rate": sum(amount / MIB / (end - start) for start, end in zip(starts, ends)),
            "span": received / MIB / (max(ends) - min(starts)),
            "shortest_s": min(end - start for start, end in zip(starts, ends)),
            "rss": (rss_after - rss_before) * MIB / received,
            "peak": (proc_status(pid, "VmHWM") - rss_before) * MIB / received,
            "ping_max": max(pinger.times) * 1000 if pinger.times else float("nan"),
            "ping_median": sorted(pinger.times)[len(pinger.times) // 2] * 1000 if pinger.times else float("nan"),
            "unanswered": pinger.unanswered,
        }


def memory_cap():
    """What the runs may have the program keep: well below the logs' budget (half of memory)
    and below half of what the machine has free, so that the floods never pause."""
    with open("/proc/meminfo") as f:
        info = {line.split(":")[0]: int(line.split()[1]) * 1024 for line in f}
    return min(info["MemTotal"] // 2 * 8 // 10, info["MemAvailable"] // 2)


def row(cells):
    return "| " + " | ".join(cells) + " |"


def figures(values, fmt):
    return spread(values, fmt).replace(" / ", "/")


def main():
    args = sys.argv[1:]
    if not args or args[0] in ("-h", "--help"):
        sys.stderr.write(__doc__)
        return 2
    exe = args[0]
    total = int(float(args[1]) * MIB) if len(args) > 1 else 2048 * MIB
    seconds = float(args[2]) if len(args) > 2 else 2.0
    counts = [int(c) for c in (args[3] if len(args) > 3 else "1,4,16").split(",")]
    shapes = (args[4] if len(args) > 4 else "random").split(",")
    runs = int(args[5]) if len(args) > 5 else 3
    for shape in shapes:
        if shape not in SHAPES:
            sys.stderr.write("unknown shape %s; one of %s\n" % (shape, ", ".join(SHAPES)))
            return 2
    tools = Tools(exe)
    cap = memory_cap()
    cores = sorted(os.sched_getaffinity(0))
    print("Floods received by %s on Xvfb + openbox, on cores %s; at least %d MiB in all and %.1f s "
          "a session per run; %d runs, min/median/max" % (exe, ",".join(map(str, cores)),
                                                         total // MIB, seconds, runs), flush=True)
    print(row(["sessions, shape", "limit MiB/s", "keeping MiB/s", "program MiB/s", "× limit",
               "× keeping", "all bytes / span MiB/s", "longest ping", "median ping", "resident",
               "peak"]))
    print(row(["---"] * 11), flush=True)
    for shape in shapes:
        for count in counts:
            amount = total // count
            results = []
            try:
                while len(results) < runs:
                    limit = readers_rate(tools.limit, tools, shape, count, total, seconds)
                    rest_memory()
                    keeping = readers_rate(tools.keeping, tools, shape, count, total, seconds)
                    memory_freed()
                    p = program_run(exe, tools, shape, count, amount)
                    memory_freed()
                    more = min(int(amount * seconds * 1.3 / p["shortest_s"]), cap // count)
                    if p["shortest_s"] < seconds and more > amount:
                        # Too short to count: again with as much more as it needs, within the cap;
                        # at the cap the run counts as it is.
                        amount = more
                        print("  (a session took %.2f s; again with %d MiB a session)"
                              % (p["shortest_s"], amount // MIB), flush=True)
                        continue
                    p["limit"], p["keeping"] = limit, keeping
                    results.append(p)
            except StepFailed as e:
                print("  %s x%d: a run failed: %s" % (shape, count, e), flush=True)
                return 3
            short = min(r["shortest_s"] for r in results)
            unanswered = sum(r["unanswered"] for r in results)
            print(row(["%d, %s" % (count, SHAPES[shape]),
                       figures([r["limit"] for r in results], "%.0f"),
                       figures([r["keeping"] for r in results], "%.0f"),
                       figures([r["rate"] for r in results], "%.0f"),
                       figures([r["rate"] / r["limit"] for r in results], "%.2f"),
                       figures([r["rate"] / r["keeping"] for r in results], "%.2f"),
                       figures([r["span"] for r in results], "%.0f"),
                       figures([r["ping_max"] for r in results], "%.1f") + " ms",
                       figures([r["ping_median"] for r in results], "%.1f") + " ms",
                       figures([r["rss"] for r in results], "%.3f") + " B/B",
                       figures([r["peak"] for r in results], "%.3f") + " B/B"]), flush=True)
            notes = []
            if short < seconds:
                notes.append("the shortest session took %.2f s: %d MiB a session is what memory "
                             "allows" % (short, amount // MIB))
            if unanswered:
                notes.append("%d pings went unanswered for %d s" % (unanswered, PING_BOUND))
            if notes:
                print("  (%s x%d: %s)" % (shape, count, "; ".join(notes)), flush=True)
    return 0


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))  # a timeout still cleans up
    sys.exit(main())
