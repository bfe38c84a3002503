"""A Send as a person makes it, through the real program on its own Xvfb display (openbox as the
window manager): 64 MiB put on the X clipboard by xclip, pasted into a client session's send box
with Ctrl+V, then Send Data clicked, until a reader on 127.0.0.1 has every byte; then the same
bytes by `nc < file` to the same kind of reader, in the same run. Random bytes and text lines of
1-127 printable characters ending in CR LF; each run starts the program afresh.

    bench_send_xvfb.py <tessalink> [MiB] [runs]      (default 64 and 3)
    taskset -c 0,1 ... for the program, the X server, the reader and nc on two cores

The reader takes 1 MiB per recv into memory it made beforehand and hashes only at the end. The
program's memory is read from /proc (VmRSS, and VmHWM after clear_refs): what the paste takes
beyond the box's own 2.25 bytes a character, and what the Send adds at its peak. Every wait is
bounded: a hang says what it waited for and ends the run with exit code 3.
"""

import hashlib
import os
import random
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))

import driver  # noqa: E402
from driver import Run, StepFailed, wait_until  # noqa: E402

MIB = 1 << 20
# The characters of bytes 0x80..0x9F; the rest of the code page is Latin-1.
HIGH = [0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
        0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
        0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
        0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178]
TO_TEXT = {0x80 + i: chr(c) for i, c in enumerate(HIGH)}


def payload(shape, size):
    rng = random.Random(17)
    if shape == "random":
        return rng.randbytes(size)
    out = bytearray()
    printable = bytes(0x20 + i % 95 for i in range(256))
    while len(out) < size:
        n = rng.randint(1, 127)
        out += rng.randbytes(n).translate(printable) + b"\r\n"
    return bytes(out[:size])


class Reader:
    """Listens on 127.0.0.1, takes one connection and want bytes, 1 MiB per recv."""

    def __init__(self, want):
        self.want = want
        self.buf = bytearray(want + MIB)
        self.got = 0
        self.done_at = None
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.listener.settimeout(300)
        self.port = self.listener.getsockname()[1]
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        try:
            c, _ = self.listener.accept()
        except OSError:
            return
        c.settimeout(300)
        view = memoryview(self.buf)
        while self.got < self.want:
            n = c.recv_into(view[self.got:self.got + MIB])
            if not n:
                break
            self.got += n
        self.done_at = time.monotonic()
        c.close()

    def digest(self):
        return hashlib.sha256(memoryview(self.buf)[:self.got]).hexdigest()

    def close(self):
        self.listener.close()


def proc_status(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1]) / 1024.0
    return -1.0


def reset_peak(pid):
    with open("/proc/%d/clear_refs" % pid, "w") as f:
        f.write("5")


def settled_rss(pid, at_least, what, timeout=120, still=0.5):
    """The program's resident memory once it is at least at_least MiB and still for still s."""
    last = [None, time.monotonic()]

    def probe():
        rss = proc_status(pid, "VmRSS")
        if last[0] is None or abs(rss - last[0]) > 1:
            last[0], last[1] = rss, time.monotonic()
        return rss >= at_least and time.monotonic() - last[1] >= still, rss
    wait_until(what, probe, timeout=timeout)
    return last[0]


def one_run(exe, shape, size, wire, text_utf8):
    figures = {}
    with Run(exe, "bench-send-%s" % shape, "openbox") as run:
        reader = run.add_peer(Reader(len(wire)))
        run.start_app()
        session = run.open_session("client")
        run.connect(session, reader.port)
        session.wait_log_lines(["Connection established to 127.0.0.1"])
        pid = run.app.pid

        run.step("hold %d bytes of UTF-8 on the clipboard with xclip" % len(text_utf8))
        holder = run.spawn("xclip", ["xclip", "-i", "-selection", "clipboard", "-quiet"],
                           stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        holder.stdin.write(text_utf8)
        holder.stdin.close()
        wait_until("xclip to own the clipboard", lambda: subprocess.run(
            ["xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"], env=run.env(),
            capture_output=True, timeout=30).returncode == 0, timeout=30)
        time.sleep(0.5)

        run.step("paste it into the send box with Ctrl+V")
        session.click_send_box()
        rss_before = proc_status(pid, "VmRSS")
        reset_peak(pid)
        start = time.monotonic()
        run.key("ctrl+v")
        box = len(wire) * 2 * 9 / 8 / MIB
        rss_after = settled_rss(pid, rss_before + box, "the paste to land in the send box")
        figures["paste_s"] = time.monotonic() - start - 0.5
        figures["paste_peak"] = (proc_status(pid, "VmHWM") - rss_before - box) / (len(wire) / MIB)
        figures["paste_after"] = (rss_after - rss_before - box) / (len(wire) / MIB)

        run.step("click Send Data and wait for the reader to have every byte")
        rss_before = proc_status(pid, "VmRSS")
        reset_peak(pid)
        start = time.monotonic()
        session.click_send_button()
        wait_until("the reader to have all %d bytes" % len(wire),
                   lambda: (reader.done_at is not None, reader.got), timeout=300)
        figures["send_s"] = reader.done_at - start
        figures["exact"] = reader.got == len(wire) and reader.digest() == hashlib.sha256(wire).hexdigest()
        time.sleep(0.5)
        figures["send_peak"] = (proc_status(pid, "VmHWM") - rss_before) / (len(wire) / MIB)

    # The same bytes by nc to the same kind of reader.
    with tempfile.NamedTemporaryFile() as f:
        f.write(wire)
        f.flush()
        reader = Reader(len(wire))
        start = time.monotonic()
        with open(f.name, "rb") as stdin:
            nc = subprocess.Popen(["nc", "127.0.0.1", str(reader.port)], stdin=stdin,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            reader.thread.join(300)
            nc.kill()
            nc.wait(5)
        if reader.done_at is None:
            raise StepFailed("nc's reader did not get every byte in 300 s")
        figures["nc_s"] = reader.done_at - start
        figures["nc_exact"] = reader.digest() == hashlib.sha256(wire).hexdigest()
        reader.close()
    return figures


def spread(values, fmt):
    v = sorted(values)
    return " / ".join(fmt % x for x in (v[0], statistics.median(v), v[-1]))


def main():
    if len(sys.argv) < 2:
        sys.stderr.write(__doc__)
        return 2
    exe = sys.argv[1]
    size = int(float(sys.argv[2]) * MIB) if len(sys.argv) > 2 else 64 * MIB
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    print("Send through the real program on Xvfb + openbox: %d bytes pasted from xclip, Send Data "
          "clicked, until a reader on 127.0.0.1 has them; nc < file to the same kind of reader; "
          "%d runs, min / median / max" % (size, runs), flush=True)
    for shape, title in (("random", "random bytes"), ("lines", "text lines of 1-127 characters, CR LF")):
        wire = payload(shape, size)
        text_utf8 = wire.decode("latin-1").translate(TO_TEXT).encode("utf-8", "surrogatepass")
        results = []
        for _ in range(runs):
            try:
                results.append(one_run(exe, shape, size, wire, text_utf8))
            except StepFailed as e:
                print("  a run failed: %s" % e, flush=True)
                return 3
        exact = all(r["exact"] and r["nc_exact"] for r in results)
        ratio = [r["send_s"] / r["nc_s"] for r in results]
        print("== %s ==" % title)
        print("  send %s ms, nc < file %s ms, send / nc %s x (%s)" % (
            spread([r["send_s"] * 1000 for r in results], "%.0f"),
            spread([r["nc_s"] * 1000 for r in results], "%.0f"), spread(ratio, "%.2f"),
            "SHA-256 matches" if exact else "NOT THE BYTES SENT"))
        print("  the Send adds at its peak %s x the text" % spread([r["send_peak"] for r in results], "%.2f"))
        print("  paste (Ctrl+V from xclip) %s s; beyond the box's own 2.25 B a character it takes %s x "
              "the text at its peak, %s x after" % (
                  spread([r["paste_s"] for r in results], "%.2f"),
                  spread([r["paste_peak"] for r in results], "%.2f"),
                  spread([r["paste_after"] for r in results], "%.2f")), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
