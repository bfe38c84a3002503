"""Drives the real Tessalink program on its own Xvfb display, the way a person would.

Input goes in only as X input events through xdotool: keys, typing and mouse clicks at the places
where the widgets are drawn. What the program did is read outside it: the bytes that real peers
received, the log text that select-all and copy put on the X clipboard (read back with xclip), and
the pixels on the screen (read over the X socket by xscreen).
"""

import os
import random
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import xscreen  # noqa: E402

DEFAULT_TIMEOUT = 15.0
POLL = 0.05

FRAME_TITLE = "Tessalink - Orvane"
AREA_COLOUR = (52, 98, 148)
SESSION_COLOUR = (147, 180, 217)
TITLE_COLOUR = (17, 31, 159)

# The frame's client area at start, below the menu bar, and what lies in it.
CLIENT_WIDTH = 559
CLIENT_HEIGHT = 496
TOOLBAR_HEIGHT = 28
# The type under which the log and the send box put the exact characters on the clipboard.
EXACT_TYPE = "application/x-tessalink-characters"
PANE_WIDTH = 134
LIST_TOP = 49  # in the pane
LIST_HEIGHT = 374

# A session window: 358 x 367 inside a one-pixel border; positions inside are from the inner corner.
SESSION_OUTER = (360, 369)
CASCADE_STEP = 20
LOG_BOX = (13, 47, 332, 141)
SEND_BOX = (13, 213, 332, 110)
SEND_BUTTON = (133, 327, 93, 28)
CLOSE_LABEL = (337, 3, 16, 13)
MIN_LABEL = (319, 3, 16, 13)
TITLE_GRIP = (60, 9)

# Toolbar buttons by position; 2 and 5 are separators.
TOOLBAR_POSITIONS = (1, 3, 4, 6, 7, 8, 9)
ACCEPT, CONNECT, DISCONNECT, BASE64, COPY, CUT, PASTE = 1, 3, 4, 6, 7, 8, 9


SETPRIV = shutil.which("setpriv")


class StepFailed(AssertionError):
    pass


_START = time.monotonic()


def log(message):
    print("%7.2f %s" % (time.monotonic() - _START, message), flush=True)


def wait_until(what, probe, timeout=DEFAULT_TIMEOUT):
    """Polls probe() until it returns something true and returns that; fails naming what.

    probe may return (value, detail): the detail of the last try goes into the failure message.
    """
    deadline = time.monotonic() + timeout
    detail = None
    while True:
        result = probe()
        if isinstance(result, tuple) and len(result) == 2:
            result, detail = result
        if result:
            return result
        if time.monotonic() >= deadline:
            text = "timed out after %.0f s waiting for %s" % (timeout, what)
            if detail is not None:
                text += "; last seen: %r" % (detail,)
            raise StepFailed(text)
        time.sleep(POLL)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def free_listen_port():
    """A free port for the program to listen on, below the range the kernel hands out to outgoing
    connections, so that no client of a test running alongside can take it meanwhile."""
    low = 32768
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low = int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        pass
    rng = random.Random(os.getpid() ^ time.monotonic_ns())
    for _ in range(200):
        port = rng.randrange(max(1024, low - 12000), low)
        if port in listening_ports():
            continue
        try:
            with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
                s.bind(("127.0.0.1", port))
            return port
        except OSError:
            continue
    return free_port()


def listening_ports():
    """The TCP ports some socket on this machine listens on, read from /proc."""
    ports = set()
    for name in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(name) as f:
                next(f)
                for line in f:
                    fields = line.split()
                    if fields[3] == "0A":
                        ports.add(int(fields[1].rsplit(":", 1)[1], 16))
        except FileNotFoundError:
            pass
    return ports


class Peer:
    """A TCP server on 127.0.0.1 (or on another loopback address, such as ::1) that takes one
    connection and records every byte it receives."""

    def __init__(self, answer=None, answer_after=None, host="127.0.0.1"):
        family = socket.AF_INET6 if ":" in host else socket.AF_INET
        self.listener = socket.socket(family, socket.SOCK_STREAM)
        self.listener.bind((host, 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.answer = answer
        self.answer_after = answer_after
        self.conn = None
        self.received = b""
        self.eof = False
        self.connected = False
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        self.listener.settimeout(120)
        try:
            conn, _ = self.listener.accept()
        except OSError:
            return
        self.conn = conn
        self.connected = True
        answered = False
        while True:
            try:
                data = conn.recv(65536)
            except OSError:
                data = b""
            if not data:
                self.eof = True
                return
            with self.lock:
                self.received += data
                ready = self.answer is not None and not answered and len(self.received) >= self.answer_after
            if ready:
                answered = True
                conn.sendall(self.answer)

    def data(self):
        with self.lock:
            return self.received

    def send(self, data):
        self.conn.sendall(data)

    def close(self):
        for s in (self.conn, self.listener):
            if s is not None:
                try:
                    s.close()
                except OSError:
                    pass


class Session:
    """Where one session window is drawn; positions are on the screen."""

    def __init__(self, run, kind, x, y):
        self.run = run
        self.kind = kind
        self.x = x  # outer top-left corner (the border)
        self.y = y

    def at(self, dx, dy):
        return self.x + 1 + dx, self.y + 1 + dy

    def centre(self, box):
        return self.at(box[0] + box[2] // 2, box[1] + box[3] // 2)

    def log_point(self):
        # Left part of the box, clear of the scroll bar.
        return self.at(LOG_BOX[0] + 120, LOG_BOX[1] + 70)

    def send_point(self):
        return self.at(SEND_BOX[0] + 120, SEND_BOX[1] + 55)

    def activate(self):
        """Makes this the frame's active session window, by a click into its log."""
        self.run.focus_frame()
        self.click_log()

    def click_log(self):
        self.run.click(*self.log_point())

    def click_send_box(self):
        self.run.click(*self.send_point())

    def click_send_button(self):
        self.run.click(*self.centre(SEND_BUTTON))

    def click_close(self):
        self.run.click(*self.centre(CLOSE_LABEL))

    def click_min(self):
        self.run.click(*self.centre(MIN_LABEL))

    def read_log(self):
        """The whole log text, by a click into it, select-all and copy."""
        self.run.focus_frame()
        self.click_log()
        return self.run.copy_focused_text()

    def wait_log(self, what, predicate, timeout=DEFAULT_TIMEOUT):
        def probe():
            text = self.read_log()
            return predicate(text), text
        return wait_until("the %s log to show %s" % (self.kind, what), probe, timeout)

    def wait_log_lines(self, lines, timeout=DEFAULT_TIMEOUT):
        """Waits until the log is exactly these lines, each after CR LF, as appendLog builds it."""
        expected = "".join("\r\n" + line for line in lines)
        return self.wait_log("exactly %r" % (expected,), lambda text: text == expected, timeout)

    def read_send_box(self):
        self.run.focus_frame()
        self.click_send_box()
        return self.run.copy_focused_text()

    def drag_to(self, x, y):
        """Moves the window by its title bar so that its outer corner lands at (x, y)."""
        gx, gy = self.at(*TITLE_GRIP)
        run = self.run
        run.move_mouse(gx, gy)
        run.xdotool("mousedown", 1)
        steps = 8
        for i in range(1, steps + 1):
            run.move_mouse(gx + (x - self.x) * i // steps, gy + (y - self.y) * i // steps)
        run.xdotool("mouseup", 1)
        self.x, self.y = x, y
        wait_until("the %s window to be drawn at (%d, %d) after the drag" % (self.kind, x, y),
                   lambda: self.looks_drawn(run.screen.get_image()))

    def title_look(self):
        return self.run.grab(self.x + 1, self.y + 1, 318, 19).rgb

    def looks_drawn(self, image):
        """Whether the window's own colours stand where this window should be."""
        def px(dx, dy):
            return image.pixel(self.x + 1 + dx, self.y + 1 + dy)
        return (px(4, 9) == TITLE_COLOUR and px(3, 24) == SESSION_COLOUR
                and px(CLOSE_LABEL[0] + 1, CLOSE_LABEL[1] + 1) == AREA_COLOUR
                and px(356, 365) == SESSION_COLOUR)


class Run:
    """One X server, one program, their peers, and the clean-up of all of them."""

    def __init__(self, exe, name, wm=None):
        self.exe = os.path.abspath(exe)
        self.name = name
        self.wm = wm  # None, or the window manager to run, as a user's desktop has one
        self.mapped_letters = set()
        self.step_name = "start"
        self.processes = []
        self.peers = []
        self.tmp = tempfile.mkdtemp(prefix="tessalink-e2e-")
        self.artifacts = os.environ.get("TESSALINK_E2E_ARTIFACTS", os.path.join(os.getcwd(), "e2e-artifacts"))
        self.display = None
        self.screen = None
        self.app = None
        self.app_log = None
        self.frame = None
        self.opened = 0
        self.buttons = {}
        self.disabled_look = {}
        self.extra_env = {}  # set before start_app: more for the program's environment

    # --- the run as a whole ------------------------------------------------------------------

    def __enter__(self):
        for tool in ("Xvfb", "xdotool", "xclip", "xmodmap", "xprop", "xwininfo") + ((self.wm,) if self.wm else ()):
            if shutil.which(tool) is None:
                raise StepFailed("%s is not installed (scripts/deps.sh installs it)" % tool)
        return self

    def __exit__(self, kind, value, tb):
        if value is not None:
            self.report_failure(value)
        self.stop_all()
        shutil.rmtree(self.tmp, ignore_errors=True)
        return False

    def step(self, text):
        # TESSALINK_E2E_STEP_SHOTS names a folder that gets the screen as each step begins.
        shots = os.environ.get("TESSALINK_E2E_STEP_SHOTS")
        if shots and self.screen is not None:
            self.steps_taken = getattr(self, "steps_taken", 0) + 1
            self.screenshot(os.path.join(shots, "%s-%02d.png" % (self.name, self.steps_taken)))
        self.step_name = text
        log("[%s] step: %s" % (self.name, text))

    def report_failure(self, error):
        log("[%s] FAILED at step '%s': %s" % (self.name, self.step_name, error))
        if not isinstance(error, StepFailed):
            log("".join(traceback.format_exception(error)))
        if self.screen is not None:
            try:
                os.makedirs(self.artifacts, exist_ok=True)
                path = os.path.join(self.artifacts, "%s-failure.png" % self.name)
                self.screen.get_image().save(path)
                log("[%s] screenshot of the failure: %s" % (self.name, path))
            except Exception as e:  # the report must not hide the failure itself
                log("[%s] could not save a screenshot: %s" % (self.name, e))
        if self.app_log is not None:
            self.app_log.flush()
            with open(self.app_log.name, errors="replace") as f:
                tail = f.read()[-3000:]
            if tail.strip():
                log("[%s] program output:\n%s" % (self.name, tail))

    def spawn(self, label, args, **kwargs):
        kwargs.setdefault("env", self.env())
        # Should this driver be killed outright (a test timeout), what it started dies with it.
        if SETPRIV:
            args = [SETPRIV, "--pdeathsig", "KILL", "--"] + list(args)
        proc = subprocess.Popen(args, **kwargs)
        self.processes.append((label, proc))
        return proc

    def stop_all(self):
        for peer in self.peers:
            peer.close()
        if self.screen is not None:
            self.screen.close()
        # Newest first: the program and the peers before the X server they may be talking to.
        for label, proc in reversed(self.processes):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait(5)
            for stream in (proc.stdin, proc.stdout, proc.stderr):
                if stream is not None:
                    stream.close()
        if self.app_log is not None:
            self.app_log.close()

    def env(self):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("QT_", "WAYLAND_", "XDG_SESSION")) and k not in ("DISPLAY", "XAUTHORITY")}
        runtime = os.path.join(self.tmp, "runtime")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        env["XDG_RUNTIME_DIR"] = runtime
        env["HOME"] = self.tmp
        if self.display is not None:
            env["DISPLAY"] = ":%d" % self.display
        env["QT_QPA_PLATFORM"] = "xcb"
        env.update(self.extra_env)
        return env

    # --- X server and program ----------------------------------------------------------------

    def start_x(self):
        self.step("start Xvfb on a free display")
        read_end, write_end = os.pipe()
        xlog = open(os.path.join(self.tmp, "xvfb.log"), "w")
        try:
            self.spawn("Xvfb", ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
                                "-nolisten", "tcp", "-noreset"],
                       pass_fds=(write_end,), stdout=xlog, stderr=xlog)
        finally:
            os.close(write_end)
            xlog.close()
        number = b""
        deadline = time.monotonic() + 30
        while not number.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([read_end], [], [], left)[0]:
                break
            part = os.read(read_end, 16)
            if not part:
                break
            number += part
        os.close(read_end)
        if not number.strip().isdigit():
            with open(os.path.join(self.tmp, "xvfb.log")) as f:
                raise StepFailed("Xvfb gave no display number: " + f.read()[-2000:])
        self.display = int(number)
        self.screen = xscreen.Display(self.display)
        log("[%s] Xvfb on :%d" % (self.name, self.display))
        if self.wm:
            self.start_wm()

    def start_wm(self):
        self.step("start the window manager %s" % self.wm)
        wmlog = open(os.path.join(self.tmp, "wm.log"), "w")
        args = [self.wm, "--sm-disable"] if self.wm == "openbox" else [self.wm]
        self.spawn(self.wm, args, stdout=wmlog, stderr=wmlog)
        wmlog.close()

        def running():
            out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env(),
                                 capture_output=True, text=True, timeout=30).stdout
            return "window id" in out, out.strip()
        wait_until("the window manager to run", running, timeout=30)

    def map_letters(self, letters):
        """Gives each letter outside ASCII a key of its own, lower and upper case on one key, so
        that xdotool never has to remap a key while it types (a remap races with the program
        reading the keyboard map)."""
        wanted = []
        for ch in letters:
            lower, upper = ch.lower(), ch.upper()
            if ord(ch) < 128 or lower in self.mapped_letters:
                continue
            if len(lower) != 1 or len(upper) != 1 or ord(lower) > 0xFF or ord(upper) > 0xFF:
                raise StepFailed("%r is not a Latin-1 letter with a Latin-1 capital" % ch)
            wanted.append((lower, upper))
        if not wanted:
            return
        table = subprocess.run(["xmodmap", "-pke"], env=self.env(), capture_output=True,
                               text=True, timeout=30, check=True).stdout
        free = [int(line.split()[1]) for line in table.splitlines()
                if len(line.split()) == 3 and int(line.split()[1]) > 8]
        if len(free) < len(wanted):
            raise StepFailed("only %d free keys for %d letters" % (len(free), len(wanted)))
        expressions = []
        for (lower, upper), code in zip(wanted, free):
            expressions += ["-e", "keycode %d = 0x%04x 0x%04x" % (code, ord(lower), ord(upper))]
            self.mapped_letters.add(lower)
            self.mapped_letters.add(upper)
        subprocess.run(["xmodmap"] + expressions, env=self.env(), timeout=30, check=True)

    def start_app(self, letters=""):
        """Starts the program; letters: the letters outside ASCII that the scenario types."""
        self.start_x()
        self.map_letters(letters)
        self.step("start the program and wait for its frame")
        self.app_log = open(os.path.join(self.tmp, "app.log"), "w")
        self.app = self.spawn("tessalink", [self.exe], stdout=self.app_log, stderr=subprocess.STDOUT)
        self.frame = wait_until("the frame window %r" % FRAME_TITLE,
                                lambda: self.find_window(FRAME_TITLE), timeout=30)
        if self.wm:
            # The window manager frames and places the window once it is mapped; read where it
            # is only when it has stopped moving.
            last = [None]

            def settled():
                now = self.window_geometry(self.frame)
                same, last[0] = now == last[0], now
                return same and self.focused_window() == self.frame, now
            wait_until("the window manager to place and focus the frame", settled, timeout=30)
        self.frame_geometry = self.window_geometry(self.frame)
        fx, fy, fw, fh = self.frame_geometry
        self.menu_height = fh - CLIENT_HEIGHT
        if fw != CLIENT_WIDTH or not 10 <= self.menu_height <= 60:
            raise StepFailed("frame is %dx%d; expected a %dx%d client area under a menu bar"
                             % (fw, fh, CLIENT_WIDTH, CLIENT_HEIGHT))
        self.client_origin = (fx, fy + self.menu_height)
        self.area_origin = (fx + PANE_WIDTH, fy + self.menu_height + TOOLBAR_HEIGHT)
        self.area_size = (fw - PANE_WIDTH, fh - self.menu_height - TOOLBAR_HEIGHT)
        self.park_mouse()
        wait_until("the frame to be drawn",
                   lambda: self.grab(self.area_origin[0] + 200, self.area_origin[1] + 200, 1, 1).pixel(0, 0)
                   == AREA_COLOUR, timeout=30)
        self.find_toolbar_buttons()
        # What a window manager does for a newly mapped window; without one the program's frame
        # does not take the keyboard focus by itself.
        self.xdotool("windowfocus", "--sync", self.frame)
        self.focus_frame()

    def resize_frame(self, width, height):
        """Resizes the frame, as a window manager does when the user drags its border."""
        self.xdotool("windowsize", "--sync", self.frame, width, height)
        fx, fy, fw, fh = self.window_geometry(self.frame)
        if (fw, fh) != (width, height):
            raise StepFailed("the frame is %dx%d after resizing it to %dx%d" % (fw, fh, width, height))
        self.frame_geometry = (fx, fy, fw, fh)
        self.area_size = (fw - PANE_WIDTH, fh - self.menu_height - TOOLBAR_HEIGHT)
        ax, ay = self.area_origin
        wait_until("the frame to be drawn at its new size",
                   lambda: self.grab(ax + self.area_size[0] - 2, ay + self.area_size[1] - 2, 1, 1).pixel(0, 0)
                   == AREA_COLOUR)

    def wait_exit(self, what, timeout=DEFAULT_TIMEOUT):
        def probe():
            code = self.app.poll()
            return code is not None, code
        wait_until(what, probe, timeout)
        return self.app.returncode

    # --- windows -----------------------------------------------------------------------------

    def xdotool(self, *args, check=True):
        result = subprocess.run(["xdotool"] + [str(a) for a in args], env=self.env(),
                                capture_output=True, text=True, timeout=30)
        if check and result.returncode != 0:
            raise StepFailed("xdotool %s failed: %s" % (" ".join(map(str, args)), result.stderr.strip()))
        return result.stdout

    def visible_windows(self):
        """The program's mapped top-level windows, menus included (they carry no WM_NAME)."""
        return {int(w) for w in self.xdotool("search", "--onlyvisible", "--classname", "tessalink",
                                             check=False).split()}

    def find_window(self, title):
        """The visible top-level window with exactly this title, if there is one."""
        pattern = re.sub(r"([.^$*+?()\[\]{}|\\])", r"\\\1", title)
        for wid in self.xdotool("search", "--onlyvisible", "--name", "^%s$" % pattern, check=False).split():
            name = self.xdotool("getwindowname", wid, check=False).rstrip("\n")
            if name == title:
                return int(wid)
        return None

    def wait_window(self, title, timeout=DEFAULT_TIMEOUT):
        wid = wait_until("the window %r to appear" % title, lambda: self.find_window(title), timeout)
        self.wait_focus(wid, title)
        return wid

    def wait_window_gone(self, title, timeout=DEFAULT_TIMEOUT):
        wait_until("the window %r to close" % title, lambda: self.find_window(title) is None, timeout)

    def window_geometry(self, wid):
        # xwininfo's absolute position; xdotool's is off by the frame under a reparenting window
        # manager.
        out = subprocess.run(["xwininfo", "-id", str(wid)], env=self.env(), capture_output=True,
                             text=True, timeout=30).stdout
        values = {}
        for line in out.splitlines():
            key, _, value = line.strip().partition(":")
            values[key] = value.strip()
        try:
            return (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]),
                    int(values["Width"]), int(values["Height"]))
        except (KeyError, ValueError):
            raise StepFailed("xwininfo gave no geometry for window %s: %s" % (wid, out.strip()))

    def focused_window(self):
        out = self.xdotool("getwindowfocus", check=False).strip()
        return int(out) if out.isdigit() else None

    def wait_focus(self, wid, title):
        # With no window manager the program hands the keyboard focus to its windows itself; a
        # window that has not got it within a while is given it, as a window manager would.
        try:
            wait_until("the keyboard focus in %r" % title, lambda: self.focused_window() == wid, timeout=3)
        except StepFailed:
            log("[%s] note: giving %r the keyboard focus" % (self.name, title))
            self.xdotool("windowfocus", "--sync", wid)
            wait_until("the keyboard focus in %r" % title, lambda: self.focused_window() == wid)

    def focus_frame(self):
        # Without a window manager nobody gives the frame the focus back when a dialog closes.
        if self.focused_window() != self.frame:
            self.xdotool("windowfocus", "--sync", self.frame)
        self.wait_focus(self.frame, FRAME_TITLE)

    # --- input -------------------------------------------------------------------------------

    def key(self, *keys):
        self.xdotool("key", "--delay", "30", *keys)

    def type_text(self, text):
        unmapped = [ch for ch in text if ord(ch) >= 128 and ch not in self.mapped_letters]
        if unmapped:
            raise StepFailed("%r has no key of its own: name it in start_app(letters=...)" % unmapped)
        self.xdotool("type", "--delay", "20", "--", text)

    def pointer(self):
        out = self.xdotool("getmouselocation", "--shell")
        values = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return int(values["X"]), int(values["Y"])

    def move_mouse(self, x, y):
        # xdotool's own --sync waits for a motion that never comes when the pointer is there already.
        self.xdotool("mousemove", x, y)
        wait_until("the pointer at (%d, %d)" % (x, y), lambda: (lambda p: (p == (x, y), p))(self.pointer()))

    def click(self, x, y):
        self.move_mouse(x, y)
        self.xdotool("click", 1)

    def park_mouse(self):
        self.move_mouse(1015, 760)

    def menu(self, access_key, item_key):
        """Opens a menu of the frame by its access key and chooses an item by its own."""
        self.focus_frame()
        before = set(self.visible_windows())
        self.key("alt+" + access_key)
        wait_until("the menu of alt+%s to open" % access_key,
                   lambda: set(self.visible_windows()) - before)
        self.key(item_key)

    # --- clipboard ---------------------------------------------------------------------------

    def clipboard(self, target=None):
        args = ["xclip", "-o", "-selection", "clipboard"] + (["-t", target] if target else [])
        result = subprocess.run(args, env=self.env(), capture_output=True, timeout=30)
        return result.stdout if result.returncode == 0 else None

    def clipboard_exact(self):
        """The exact characters the program put on the clipboard beside its plain text, or None."""
        data = self.clipboard(EXACT_TYPE)
        return data.decode("utf-16-le", "surrogatepass") if data else None

    def hold_clipboard(self, data):
        """Puts data on the clipboard, held by xclip until another program takes it."""
        holder = self.spawn("xclip", ["xclip", "-i", "-selection", "clipboard", "-quiet"],
                            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        holder.stdin.write(data)
        holder.stdin.close()
        wait_until("xclip to hold the clipboard", lambda: self.clipboard() == data, timeout=5)
        return holder

    def copy_focused_text(self, exact=True):
        """Select-all and copy in the focused field; the exact characters copied by a log or a
        send box (whose plain text on the clipboard has LF line breaks only), or the plain text
        of another field."""
        sentinel = ("e2e-sentinel-%d" % time.monotonic_ns()).encode()
        holder = self.hold_clipboard(sentinel)

        def copied():
            data = self.clipboard()
            return data if data not in (None, sentinel) else None

        # A line the log takes in between Ctrl+A and Ctrl+C drops the selection, as every append
        # does, and nothing is copied; the keys are pressed again then.
        data = None
        for _ in range(5):
            self.key("ctrl+a", "ctrl+c")
            try:
                data = wait_until("the copied text on the clipboard", copied, timeout=2)
                break
            except StepFailed:
                continue
        if data is None:
            raise StepFailed("select-all and copy put nothing on the clipboard, five times")
        # xclip leaves once the program owns the clipboard; the list of processes needs no more.
        try:
            holder.wait(5)
        except subprocess.TimeoutExpired:
            pass
        if not exact:
            return data.decode("utf-8")
        exact = self.clipboard_exact()
        if exact is None:
            raise StepFailed("the copy carries no %s beside its plain text %r" % (EXACT_TYPE, data))
        if b"\r" in data or exact.replace("\r\n", "\n").replace("\r", "\n") != data.decode("utf-8"):
            raise StepFailed("the copy's plain text %r is not its exact text %r with LF line breaks"
                             % (data, exact))
        return exact

    # --- pixels ------------------------------------------------------------------------------

    def grab(self, x, y, width, height):
        return self.screen.get_image(x, y, width, height)

    def screenshot(self, path, crop_to_frame=False):
        image = self.screen.get_image()
        if crop_to_frame:
            x, y, w, h = self.window_geometry(self.frame)
            image = image.crop(x, y, w, h)
        os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
        image.save(path)
        return path

    # --- toolbar -----------------------------------------------------------------------------

    def toolbar_strip(self):
        x, y = self.client_origin
        return self.grab(x, y, CLIENT_WIDTH, TOOLBAR_HEIGHT)

    def find_toolbar_buttons(self):
        """Finds the buttons by the pictures drawn on the toolbar: seven pictures, two separators."""
        self.step("find the toolbar buttons by their pictures")
        strip = self.toolbar_strip()
        background = strip.pixel(strip.width - 3, TOOLBAR_HEIGHT // 2)

        def ink(x):
            for y in range(3, TOOLBAR_HEIGHT - 4):
                p = strip.pixel(x, y)
                if max(abs(a - b) for a, b in zip(p, background)) > 12:
                    return True
            return False

        runs = []
        start = None
        gap = 0
        for x in range(strip.width):
            if ink(x):
                if start is None:
                    start = x
                gap = 0
                end = x
            elif start is not None:
                gap += 1
                if gap > 2:
                    runs.append((start, end))
                    start = None
        if start is not None:
            runs.append((start, end))
        pictures = [(a, b) for a, b in runs if b - a >= 7]  # separators are thin lines
        if len(pictures) != len(TOOLBAR_POSITIONS):
            raise StepFailed("found %d pictures on the toolbar, expected %d: %r"
                             % (len(pictures), len(TOOLBAR_POSITIONS), runs))
        cx, cy = self.client_origin
        for position, (a, b) in zip(TOOLBAR_POSITIONS, pictures):
            self.buttons[position] = (cx + (a + b) // 2, cy + TOOLBAR_HEIGHT // 2, a, b)

        # Right after start the monitor disables the session buttons; Base64 loses its colour then.
        def base64_grey():
            picture = self.button_picture(BASE64)
            return all(max(picture.pixel(x, y)) - min(picture.pixel(x, y)) < 40
                       for x in range(picture.width) for y in range(picture.height))
        wait_until("the toolbar's session buttons to be disabled at start", base64_grey)
        for position in (ACCEPT, CONNECT, DISCONNECT, BASE64):
            self.disabled_look[position] = self.button_picture(position).rgb

    def button_picture(self, position):
        _, _, a, b = self.buttons[position]
        x, y = self.client_origin
        return self.grab(x + a, y + 3, b - a + 1, TOOLBAR_HEIGHT - 7)

    def button_enabled(self, position):
        return self.button_picture(position).rgb != self.disabled_look[position]

    def wait_button(self, position, enabled, timeout=DEFAULT_TIMEOUT):
        self.park_mouse()
        wait_until("toolbar button %d to be %s" % (position, "enabled" if enabled else "disabled"),
                   lambda: self.button_enabled(position) == enabled, timeout)

    def press_button(self, position):
        if position in self.disabled_look:
            self.wait_button(position, True)
        x, y, _, _ = self.buttons[position]
        self.click(x, y)
        self.park_mouse()

    # --- sessions ----------------------------------------------------------------------------

    def open_session(self, kind):
        """Opens a client ("client") or listening ("listening") session from the Winsock menu."""
        self.step("open a %s session from the Winsock menu" % kind)
        entries = len(self.list_entries())
        self.menu("w", "t" if kind == "client" else "l")
        slot = self.opened % self.cascade_places()
        self.opened += 1
        ax, ay = self.area_origin
        session = Session(self, kind, ax + slot * CASCADE_STEP, ay + slot * CASCADE_STEP)
        wait_until("the new %s session window at (%d, %d)" % (kind, session.x, session.y),
                   lambda: session.looks_drawn(self.screen.get_image()))
        wait_until("a new entry in the list of open windows",
                   lambda: (lambda n: (n == entries + 1, n))(len(self.list_entries())))
        return session

    def cascade_places(self):
        # New windows step down and right from the area's corner while they fit, then start over.
        aw, ah = self.area_size
        sw, sh = SESSION_OUTER
        return max(1, min((aw - sw) // CASCADE_STEP, (ah - sh) // CASCADE_STEP) + 1)

    def connect(self, session, port, host="127.0.0.1"):
        """Connect on the toolbar, answering the dialog with host and port."""
        self.step("connect the client session to %s:%d through the toolbar's Connect" % (host, port))
        session.activate()
        self.press_button(CONNECT)
        dialog = self.wait_window("Winsock Connect")
        self.type_text(host)
        self.key("Tab")
        self.type_text(str(port))
        self.key("Return")
        self.wait_window_gone("Winsock Connect")
        self.focus_frame()
        return dialog

    def listen(self, session, port):
        """Accept Incoming Connections on the toolbar, answering the port prompt with this port."""
        session.activate()
        self.press_button(ACCEPT)
        self.answer_port_prompt(port)

    def answer_port_prompt(self, port):
        self.wait_window("Listen On Port Number...")
        default = self.copy_focused_text(exact=False)
        if default != "80":
            raise StepFailed("the port prompt offered %r, expected '80'" % default)
        self.key("ctrl+a")
        self.type_text(str(port))
        self.key("Return")
        self.wait_window_gone("Listen On Port Number...")

    # --- the list of open windows --------------------------------------------------------------

    def list_rows(self):
        """The list's entry area (below its header), as drawn."""
        x, y = self.client_origin
        top = y + TOOLBAR_HEIGHT + LIST_TOP
        image = self.grab(x, top, PANE_WIDTH, LIST_HEIGHT - 2)
        header = 0
        while header < image.height and image.pixel(60, header) != AREA_COLOUR:
            header += 1
        return image.crop(0, header, image.width, image.height - header), top + header

    def list_entries(self):
        """The screen y of the middle of each entry drawn in the list."""
        image, top = self.list_rows()
        bands = []
        start = None
        for row in range(image.height):
            busy = any(image.pixel(x, row) != AREA_COLOUR for x in range(image.width))
            if busy and start is None:
                start = row
            elif not busy and start is not None:
                bands.append((start, row))
                start = None
        if start is not None:
            bands.append((start, image.height))
        # Icons and text of one entry form one band; a gap between entries is empty background.
        return [top + (a + b) // 2 for a, b in bands if b - a >= 6]

    def click_entry(self, index):
        """A click on the list's entry at this index, counted from 0 at the top."""
        entries = self.list_entries()
        if index >= len(entries):
            raise StepFailed("the list shows %d entries, no entry %d" % (len(entries), index))
        x, _ = self.client_origin
        self.click(x + 60, entries[index])

    def list_is_empty(self):
        image, _ = self.list_rows()
        return image.count(AREA_COLOUR) == image.width * image.height

    def area_is_empty(self):
        ax, ay = self.area_origin
        image = self.grab(ax, ay, self.area_size[0], self.area_size[1])
        return image.count(AREA_COLOUR) == image.width * image.height

    def add_peer(self, peer):
        self.peers.append(peer)
        return peer


def main(scenarios):
    """Runs the scenario named on the command line: <name> <path to tessalink> [--wm <manager>]."""
    args = sys.argv[1:]
    wm = None
    if len(args) == 4 and args[2] == "--wm":
        wm = args[3]
        args = args[:2]
    if len(args) != 2 or args[0] not in scenarios:
        sys.stderr.write("usage: %s {%s} <tessalink> [--wm openbox]\n" % (sys.argv[0], "|".join(scenarios)))
        return 2
    name, exe = args
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))  # ctest's timeout still cleans up
    try:
        with Run(exe, name + ("-" + wm if wm else ""), wm) as run:
            scenarios[name](run)
    except StepFailed as e:
        log("[%s] failed: %s" % (name, e))
        return 1
    except Exception:
        log("[%s] failed:\n%s" % (name, traceback.format_exc()))
        return 1
    log("[%s] passed" % name)
    return 0
