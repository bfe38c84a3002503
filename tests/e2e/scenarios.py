#!/usr/bin/env python3
"""End-to-end scenarios: the real program on a real X server, talking to real peers on 127.0.0.1.

Run one with: scenarios.py <scenario> <path to tessalink>
"""

import base64
import hashlib
import os
import random
import shutil
import socket
import struct
import subprocess
import sys
import threading
import time

sys.dont_write_bytecode = True  # keeps the source tree clean

from driver import (ACCEPT, AREA_COLOUR, BASE64, CLOSE_LABEL, CONNECT, COPY, DISCONNECT, DEFAULT_TIMEOUT, FRAME_TITLE,  # noqa: E402
                    PASTE, SEND_BUTTON, SESSION_COLOUR, TITLE_COLOUR, Peer, Session, StepFailed,
                    free_listen_port, listening_ports, log, main, wait_until)
import palettes  # noqa: E402
import xscreen  # noqa: E402


def wait_peer(peer, what, predicate, timeout=15.0):
    return wait_until("the peer to have %s" % what,
                      lambda: (predicate(peer), {"received": peer.data(), "eof": peer.eof}), timeout)


def client_text_protocol(run):
    """A client session sends a two-line request typed into its send box and logs the answer."""
    request = b"HELLO one\r\nLINE two"
    answer = b"250 OK two lines\r\n"
    peer = run.add_peer(Peer(answer=answer, answer_after=len(request)))
    run.start_app()
    session = run.open_session("client")
    run.wait_button(CONNECT, True)
    run.wait_button(ACCEPT, False)
    run.connect(session, peer.port)
    session.wait_log_lines(["Connection established to 127.0.0.1"])
    wait_peer(peer, "a connection", lambda p: p.connected)

    run.step("type two lines into the send box and press Send Data")
    session.click_send_box()
    run.type_text("HELLO one")
    run.key("Return")
    run.type_text("LINE two")
    session.click_send_button()
    wait_peer(peer, "the request", lambda p: len(p.data()) >= len(request))

    run.step("the server's answer shows in the log after the request")
    session.wait_log_lines(["Connection established to 127.0.0.1",
                            "Data Sent: HELLO one", "LINE two",
                            "Data Arrival: 250 OK two lines", ""])

    run.step("disconnect from the toolbar and confirm")
    run.press_button(DISCONNECT)
    run.wait_window("Disconnect")
    run.key("Return")
    run.wait_window_gone("Disconnect")
    wait_peer(peer, "seen the connection end", lambda p: p.eof)
    if peer.data() != request:
        raise StepFailed("the server received %r, expected exactly %r" % (peer.data(), request))
    session.wait_log_lines(["Connection established to 127.0.0.1",
                            "Data Sent: HELLO one", "LINE two",
                            "Data Arrival: 250 OK two lines", "",
                            "Connection Closed"])


def start_ncat_client(run, port):
    wait_until("something to listen on port %d" % port, lambda: port in listening_ports())
    return run.spawn("ncat", ["ncat", "127.0.0.1", str(port)],
                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def listening_window(run):
    """A listening session takes a connection from ncat, both sides talk, and ncat hangs up."""
    port = free_listen_port()
    run.start_app()
    session = run.open_session("listening")
    run.wait_button(ACCEPT, True)
    run.wait_button(CONNECT, False)

    run.step("Accept Incoming Connections on port %d" % port)
    run.listen(session, port)

    run.step("ncat connects and sends a line")
    client = start_ncat_client(run, port)
    session.wait_log_lines(["Connection Requested", "Connection Accepted"])
    client.stdin.write(b"hello from ncat")
    client.stdin.flush()
    session.wait_log_lines(["Connection Requested", "Connection Accepted", "Data Arrival: hello from ncat"])

    run.step("answer from the send box")
    session.click_send_box()
    run.type_text("hello from tessalink")
    session.click_send_button()
    session.wait_log_lines(["Connection Requested", "Connection Accepted", "Data Arrival: hello from ncat",
                            "Data Sent: hello from tessalink"])

    run.step("ncat hangs up")
    client.stdin.close()
    session.wait_log_lines(["Connection Requested", "Connection Accepted", "Data Arrival: hello from ncat",
                            "Data Sent: hello from tessalink", "Connection Closed"])
    try:
        client.wait(timeout=15)
    except subprocess.TimeoutExpired:
        raise StepFailed("ncat did not end after the connection closed")
    out, err = client.stdout.read(), client.stderr.read()
    if out != b"hello from tessalink":
        raise StepFailed("ncat received %r, expected exactly b'hello from tessalink'" % out)
    if client.returncode != 0:
        raise StepFailed("ncat ended with %d: %s" % (client.returncode, err.decode(errors="replace")))


HOLDER = """
import socket, sys
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(1)
print(s.getsockname()[1], flush=True)
sys.stdin.read()
"""


def port_in_use(run):
    """Listening on a port another program holds offers another port; the second port works."""
    holder = run.spawn("port holder", [sys.executable, "-c", HOLDER],
                       stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    held = int(holder.stdout.readline())
    port = free_listen_port()
    run.start_app()
    session = run.open_session("listening")

    run.step("listen on port %d, which another program holds" % held)
    session.activate()
    run.press_button(ACCEPT)
    run.answer_port_prompt(held)
    run.wait_window("Port in use")

    run.step("answer Yes and give port %d instead" % port)
    run.key("Return")
    run.wait_window_gone("Port in use")
    run.answer_port_prompt(port)

    run.step("a client connects to port %d and sends data" % port)
    client = start_ncat_client(run, port)
    client.stdin.write(b"after the second try")
    client.stdin.flush()
    session.wait_log_lines(["Connection Requested", "Connection Accepted",
                            "Data Arrival: after the second try"])
    if holder.poll() is not None:
        raise StepFailed("the program holding port %d ended" % held)


def base64_into_send_box(run):
    """Base64 from the toolbar types its encoding into the send box; the peer gets exactly that."""
    text = "go> a?b"
    encoded = base64.b64encode(text.encode()).decode()
    assert "+" in encoded and "/" in encoded and "=" in encoded
    peer = run.add_peer(Peer())
    run.start_app()
    session = run.open_session("client")
    run.connect(session, peer.port)
    session.wait_log_lines(["Connection established to 127.0.0.1"])

    run.step("Base64 of %r into the focused send box" % text)
    session.click_send_box()
    run.press_button(BASE64)
    run.wait_window("Text -> Base64")
    run.type_text(text)
    run.key("Return")
    run.wait_window_gone("Text -> Base64")
    wait_until("the send box to hold %r" % encoded,
               lambda: (lambda box: (box == encoded, box))(session.read_send_box()))

    run.step("send it")
    session.click_send_button()
    session.wait_log_lines(["Connection established to 127.0.0.1", "Data Sent: " + encoded])

    run.step("close the window with its X; the connection ends")
    session.click_close()
    wait_peer(peer, "seen the connection end", lambda p: p.eof)
    if peer.data() != encoded.encode():
        raise StepFailed("the peer received %r, expected exactly %r" % (peer.data(), encoded))
    wait_until("the list of open windows to be empty", run.list_is_empty)


def close_all_then_exit(run):
    """Close all sessions empties the list; File > Exit ends the program and its connections."""
    first = run.add_peer(Peer())
    last = run.add_peer(Peer())
    run.start_app()
    wait_until("the empty list to look empty", run.list_is_empty)
    client = run.open_session("client")
    run.connect(client, first.port)
    client.wait_log_lines(["Connection established to 127.0.0.1"])
    wait_peer(first, "a connection", lambda p: p.connected)
    run.open_session("listening")
    run.open_session("client")
    if len(run.list_entries()) != 3 or run.list_is_empty() or run.area_is_empty():
        raise StepFailed("expected three entries in the list and their windows, saw %d entries"
                         % len(run.list_entries()))

    run.step("Winsock > Close all sessions")
    run.menu("w", "c")
    wait_until("the list of open windows to be empty",
               lambda: (run.list_is_empty(), len(run.list_entries())))
    wait_until("the session windows to be gone", run.area_is_empty)
    wait_peer(first, "seen the connection end", lambda p: p.eof)
    run.wait_button(CONNECT, False)
    run.wait_button(DISCONNECT, False)

    run.step("a new client session with a live connection")
    client = run.open_session("client")
    run.connect(client, last.port)
    client.wait_log_lines(["Connection established to 127.0.0.1"])
    wait_peer(last, "a connection", lambda p: p.connected)

    run.step("File > Exit")
    run.menu("f", "x")
    code = run.wait_exit("the program to end after File > Exit")
    if code != 0:
        raise StepFailed("the program ended with exit code %r, expected 0" % code)
    wait_peer(last, "seen the connection end", lambda p: p.eof)


def hide_restore_type(run):
    """Typing goes on in the send box after its window was hidden and brought back by its entry."""
    run.start_app(letters="é")
    session = run.open_session("client")
    run.step("click the send box and type AB")
    session.click_send_box()
    run.type_text("AB")
    run.step("hide the window with its _")
    session.click_min()
    wait_until("the session window to be hidden", run.area_is_empty)
    run.step("click its entry in the list, then type CDé")
    run.click_entry(0)
    wait_until("the session window to be drawn again",
               lambda: session.looks_drawn(run.screen.get_image()))
    run.type_text("CDé")
    run.step("the send box holds everything typed")
    box = session.read_send_box()
    if box != "ABCDé":
        raise StepFailed("the send box holds %r, expected 'ABCDé'" % box)


def copy_paste_on_send_button(run):
    """Copy and Paste on the toolbar with the focus on Send Data change nothing, now or later."""
    run.start_app()
    session = run.open_session("client")
    run.step("type into the send box, then Tab to the Send Data button")
    session.click_send_box()
    run.type_text("keep")
    run.key("Tab")
    holder = run.hold_clipboard(b"STRAY")
    run.step("Copy and Paste on the toolbar")
    run.press_button(COPY)
    run.press_button(PASTE)
    if run.clipboard() != b"STRAY":
        raise StepFailed("the clipboard holds %r after Copy on a button" % run.clipboard())
    run.step("the send box, given the focus again, holds only what was typed")
    box = session.read_send_box()
    if box != "keep":
        raise StepFailed("the send box holds %r, expected 'keep'" % box)
    holder.poll()


def enter_on_cancel(run):
    """Enter with the focus on Cancel cancels Winsock Connect; a Connect after it starts afresh."""
    peer = run.add_peer(Peer())
    run.start_app()
    session = run.open_session("client")
    run.step("Connect, fill both fields, Tab to Cancel and press Enter")
    session.activate()
    run.press_button(CONNECT)
    run.wait_window("Winsock Connect")
    run.type_text("127.0.0.1")
    run.key("Tab")
    run.type_text(str(peer.port))
    run.key("Tab", "Tab", "Return")
    run.wait_window_gone("Winsock Connect")
    run.focus_frame()
    run.step("Connect again and press Enter in the port field")
    run.connect(session, peer.port)
    # Had the first dialog connected, this one would have been refused with a line of its own.
    session.wait_log_lines(["Connection established to 127.0.0.1"])
    wait_peer(peer, "a connection", lambda p: p.connected)


def second_connect_keeps_connection(run):
    """A Connect on a live connection is refused with one log line; the peer stays connected."""
    peer = run.add_peer(Peer())
    other = run.add_peer(Peer())
    run.start_app()
    session = run.open_session("client")
    run.connect(session, peer.port)
    session.wait_log_lines(["Connection established to 127.0.0.1"])
    wait_peer(peer, "a connection", lambda p: p.connected)

    run.step("Connect again, to another server, while connected")
    run.connect(session, other.port)
    lines = ["Connection established to 127.0.0.1",
             "Error 10056: The socket is already in use; close it first"]
    session.wait_log_lines(lines)

    run.step("the first connection still carries data")
    session.click_send_box()
    run.type_text("still here")
    session.click_send_button()
    wait_peer(peer, "the data", lambda p: p.data() == b"still here")
    session.wait_log_lines(lines + ["Data Sent: still here"])
    if peer.eof or other.connected:
        raise StepFailed("the first peer saw its end (%r) or the second a connection (%r)"
                         % (peer.eof, other.connected))


def keyboard_commands(run):
    """F6 connects and F7 disconnects the active session window, from the keyboard alone."""
    peer = run.add_peer(Peer())
    run.start_app()
    session = run.open_session("client")
    run.step("F6 opens Winsock Connect")
    session.click_send_box()
    run.wait_button(CONNECT, True)
    run.key("F6")
    run.wait_window("Winsock Connect")
    run.type_text("127.0.0.1")
    run.key("Tab")
    run.type_text(str(peer.port))
    run.key("Return")
    run.wait_window_gone("Winsock Connect")
    session.wait_log_lines(["Connection established to 127.0.0.1"])
    wait_peer(peer, "a connection", lambda p: p.connected)
    run.step("F7 asks before it disconnects; Enter answers Yes")
    session.click_send_box()
    run.key("F7")
    run.wait_window("Disconnect")
    run.key("Return")
    run.wait_window_gone("Disconnect")
    wait_peer(peer, "seen the connection end", lambda p: p.eof)
    session.wait_log_lines(["Connection established to 127.0.0.1", "Connection Closed"])


def base64_long_paste(run):
    """A pasted text of 32767 characters is typed encoded; one of 32768 is refused, nothing typed."""
    run.start_app()
    session = run.open_session("client")
    session.click_send_box()
    run.type_text("keep")
    for length, typed in ((32768, False), (32767, True)):
        text = "".join(chr(ord("a") + i % 26) for i in range(length))
        run.step("paste %d characters into the Base64 prompt" % length)
        holder = run.hold_clipboard(text.encode())
        session.click_send_box()
        run.key("ctrl+End")  # a second click so soon after the last read is a double click
        run.press_button(BASE64)
        run.wait_window("Text -> Base64")
        run.key("ctrl+v")
        run.key("Return")
        run.wait_window_gone("Text -> Base64")
        holder.poll()
        expected = "keep" + (base64.b64encode(text.encode()).decode() if typed else "")
        wait_until("the send box to hold %d characters" % len(expected),
                   lambda: (lambda box: (box == expected, len(box)))(session.read_send_box()))


def code_page_text(data):
    """The characters the log shows for bytes: Windows-1252, its five undefined bytes as the C1
    controls of the same value."""
    out = []
    for b in data:
        try:
            out.append(bytes([b]).decode("cp1252"))
        except UnicodeDecodeError:
            out.append(chr(b))
    return "".join(out)


def exact_bytes_round_trip(run):
    """Bytes received, selected whole in the log, copied, pasted into the send box and sent back
    reach the peer unchanged: all 256 byte values and every mix of CR and LF."""
    breaks = b"\r\n\n\r\r\n\r\rx\n\nx\r\n\r\n\n\r"
    streams = [("all 256 byte values", bytes(range(256))),
               ("every mix of CR and LF", breaks + b"end\r"),
               ("a bare LF first, a bare CR last", b"\nGET / HTTP/1.1\r\nHost: a\n\r")]
    peer = run.add_peer(Peer())
    run.start_app()
    session = run.open_session("client")
    run.connect(session, peer.port)
    session.wait_log_lines(["Connection established to 127.0.0.1"])
    wait_peer(peer, "a connection", lambda p: p.connected)
    sent = b""
    for what, data in streams:
        run.step("the peer sends %s; the log shows them" % what)
        peer.send(data)
        shown = code_page_text(data)
        session.wait_log("the arrival", lambda text: text.endswith("Data Arrival: " + shown))

        run.step("select the arrival in the log with Shift+Left, copy it")
        session.click_log()
        run.key("ctrl+End")
        # CR LF is one step of the caret.
        steps = len(data) - data.count(b"\r\n")
        run.xdotool("key", "--delay", "8", "--repeat", str(steps), "shift+Left")
        holder = run.hold_clipboard(b"e2e-sentinel")
        run.key("ctrl+c")
        wait_until("the arrival on the clipboard", lambda: (run.clipboard() != b"e2e-sentinel",
                                                            run.clipboard()))
        holder.poll()
        plain = run.clipboard()
        desktop = shown.replace("\r\n", "\n").replace("\r", "\n")
        if b"\r" in plain or plain.decode("utf-8") != desktop:
            raise StepFailed("the clipboard's plain text is %r, expected %r" % (plain, desktop))
        if run.clipboard_exact() != shown:
            raise StepFailed("the clipboard's exact text is %r, expected %r"
                             % (run.clipboard_exact(), shown))

        run.step("paste it into the send box and press Send Data")
        session.click_send_box()
        run.key("ctrl+v")
        session.click_send_button()
        sent += data
        wait_peer(peer, "its %s back" % what, lambda p: len(p.data()) >= len(sent))
        if hashlib.sha256(peer.data()).hexdigest() != hashlib.sha256(sent).hexdigest():
            raise StepFailed("the peer got %r back, expected %r" % (peer.data(), sent))
        session.wait_log("the bytes sent", lambda text: text.endswith("Data Sent: " + shown))


def x_property(run, wid, name):
    """The value of an X property of a window as xprop prints it, or None when it is not set."""
    out = subprocess.run(["xprop", "-id", str(wid), name], env=run.env(), capture_output=True,
                         text=True, timeout=30).stdout.strip()
    if "=" not in out:
        return None
    return out.split("=", 1)[1].strip()


def viewable(run, wid):
    out = subprocess.run(["xwininfo", "-id", str(wid)], env=run.env(), capture_output=True,
                         text=True, timeout=30).stdout
    return "Map State: IsViewable" in out


def toolbar_stays(run):
    """No right click on the menu bar or the toolbar offers to hide either; the keys still work."""
    run.start_app()
    run.open_session("client")
    for p in (CONNECT, DISCONNECT, BASE64):
        run.wait_button(p, True)
    strip = run.toolbar_strip().rgb
    fx, fy, fw, _ = run.frame_geometry
    places = {
        "the menu bar, right of Help": (fx + fw - 20, fy + run.menu_height // 2),
        "the menu bar, on File": (fx + 12, fy + run.menu_height // 2),
        "the toolbar, right of Paste": (fx + fw - 20, fy + run.menu_height + 14),
        "the toolbar's Connect button": run.buttons[CONNECT][:2],
    }
    for what, (x, y) in places.items():
        run.step("right click on %s" % what)
        run.focus_frame()
        before = run.visible_windows()
        run.move_mouse(x, y)
        run.xdotool("click", 3)
        try:
            opened = wait_until("a menu to open", lambda: run.visible_windows() - before, timeout=1.5)
        except StepFailed:
            opened = None
        if opened:
            run.key("Escape")
            raise StepFailed("a right click on %s opened a menu (windows %s)" % (what, sorted(opened)))
        run.park_mouse()
    run.step("the toolbar is drawn as before and F6 still opens Winsock Connect")
    wait_until("the toolbar to look as before", lambda: run.toolbar_strip().rgb == strip, timeout=5)
    run.focus_frame()
    run.key("F6")
    run.wait_window("Winsock Connect")
    run.key("Escape")
    run.wait_window_gone("Winsock Connect")


MWM_FUNC_MINIMIZE, MWM_FUNC_MAXIMIZE = 0x8, 0x10
MWM_DECOR_MINIMIZE, MWM_DECOR_MAXIMIZE = 0x20, 0x40


def check_no_min_max(run, wid, title):
    """Neither the program's hints nor (under a window manager) the actions it allows offer
    minimise-and-keep or maximise."""
    hints = x_property(run, wid, "_MOTIF_WM_HINTS")
    if hints:
        flags, functions, decorations = [int(v, 0) for v in hints.split(",")[:3]]
        if flags & 1 and functions & (MWM_FUNC_MINIMIZE | MWM_FUNC_MAXIMIZE):
            raise StepFailed("%r asks for minimise or maximise: functions %#x" % (title, functions))
        if flags & 2 and decorations & (MWM_DECOR_MINIMIZE | MWM_DECOR_MAXIMIZE):
            raise StepFailed("%r asks for minimise or maximise buttons: %#x" % (title, decorations))
    if run.wm:
        allowed = wait_until("the window manager's actions for %r" % title,
                             lambda: x_property(run, wid, "_NET_WM_ALLOWED_ACTIONS"), timeout=5)
        if "MAXIMIZE" in allowed:
            raise StepFailed("the window manager offers to maximise %r: %s" % (title, allowed))


def dialogs_come_back(run):
    """Every dialog and message box (a notice, a question, both prompts, About and Winsock
    Connect): no minimise or maximise asked for, no maximise offered, and minimised by the window
    manager all the same, it and the frame are back on the screen at once and it answers Esc."""
    run.start_app()
    client = run.open_session("client")

    def on(session, key, wanted):
        # Into the window's send box, then the toolbar's key, as a person at the keyboard.
        run.focus_frame()
        session.click_send_box()
        run.wait_button(wanted, True)
        run.key(key)

    def listening():
        on(run.open_session("listening"), "F5", ACCEPT)
    dialogs = [
        ("About", lambda: run.menu("h", "a")),
        ("Winsock Connect", lambda: on(client, "F6", CONNECT)),
        ("Not Connected", lambda: on(client, "F7", CONNECT)),
        ("Text -> Base64", lambda: on(client, "F8", CONNECT)),
        ("Listen On Port Number...", listening),
        # Esc in the port prompt is Cancel, an invalid answer: the question box follows.
        ("Invalid Port Number", None),
    ]
    for title, opener in dialogs:
        run.step("open %r" % title)
        if opener:
            opener()
        wid = run.wait_window(title)
        check_no_min_max(run, wid, title)
        run.step("minimise %r as a window manager's button or key would" % title)
        run.xdotool("windowminimize", wid)
        # Give the window manager time to act before looking for the way back.
        time.sleep(0.5)
        wait_until("%r and the frame on the screen again" % title,
                   lambda: (viewable(run, wid) and viewable(run, run.frame),
                            (viewable(run, wid), viewable(run, run.frame))), timeout=5)
        run.step("Esc closes %r" % title)
        run.wait_focus(wid, title)
        run.key("Escape")
        run.wait_window_gone(title)
        if title != "Listen On Port Number...":
            run.focus_frame()


def wheel(run, x, y, notches):
    """Turns the mouse wheel over (x, y): down for notches > 0, up for notches < 0."""
    run.move_mouse(x, y)
    for _ in range(abs(notches)):
        run.xdotool("click", 5 if notches > 0 else 4)


def find_scrolled_session(run, session, image, part, reach=260):
    """Where the session window is drawn after scrolling, found by its "top" or "bottom" right
    corner (the other may lie outside the area), searched over the places scrolling can have put
    it. Positions are the window's outer corner, as Session has them."""
    ax, ay = run.area_origin
    black = (0, 0, 0)

    def px(x0, y0, x, y):
        x, y = x0 + x, y0 + y
        if not (ax <= x < image.width and ay <= y < image.height):
            return None
        return image.pixel(x, y)
    if part == "top":
        # The title bar, the area's colour behind "X", the window's colour below, the border.
        wanted = [((301, 10), TITLE_COLOUR), ((CLOSE_LABEL[0] + 2, CLOSE_LABEL[1] + 2), AREA_COLOUR),
                  ((301, 25), SESSION_COLOUR), ((359, 40), black), ((359, 80), black)]
    else:
        # The bottom right corner of the border and the window's colour inside it.
        wanted = [((357, 366), SESSION_COLOUR), ((359, 368), black), ((359, 330), black),
                  ((300, 368), black), ((250, 368), black)]
    for dy in range(0, reach):
        for dx in range(0, reach):
            x0, y0 = session.x - dx, session.y - dy
            if all(px(x0, y0, x, y) == colour for (x, y), colour in wanted):
                return [x0, y0]  # a list: wait_until takes a pair for (value, detail)
    return None


def frame_scrolls(run):
    """A frame shrunk to 420 x 320 scrolls to its session window's Send Data and X, and the window
    keeps its size."""
    peer = run.add_peer(Peer())
    run.start_app()
    session = run.open_session("client")
    run.connect(session, peer.port)
    session.wait_log_lines(["Connection established to 127.0.0.1"])
    session.click_send_box()
    run.type_text("sent from a small frame")

    run.step("shrink the frame to 420 x 320")
    run.xdotool("windowsize", "--sync", run.frame, 420, 320)
    wait_until("the frame to be 420 x 320",
               lambda: (lambda g: (g[2:] == (420, 320), g))(run.window_geometry(run.frame)))
    fx, fy, fw, fh = run.window_geometry(run.frame)
    ax, ay = run.area_origin
    right, bottom = fx + fw, fy + fh

    run.step("scroll both scroll bars to their ends with the wheel")
    wheel(run, right - 4, ay + (bottom - ay) // 2, 25)
    wheel(run, ax + (right - ax) // 2, bottom - 4, 25)
    run.park_mouse()
    place = wait_until("the bottom right of the session window scrolled into view",
                       lambda: find_scrolled_session(run, session, run.screen.get_image(), "bottom"))
    at_bottom = Session(run, "client", place[0], place[1])
    run.step("Send Data, in reach now, sends")
    x, y = at_bottom.centre(SEND_BUTTON)
    if not (ax <= x < right - 16 and ay <= y < bottom - 16):
        raise StepFailed("Send Data is drawn at (%d, %d), outside the area shown" % (x, y))
    at_bottom.click_send_button()
    wait_peer(peer, "the text", lambda p: p.data() == b"sent from a small frame")

    run.step("scroll back up; X, in reach, closes the window")
    wheel(run, right - 4, ay + (bottom - ay) // 2, -25)
    run.park_mouse()
    place = wait_until("the top right of the session window scrolled into view",
                       lambda: find_scrolled_session(run, session, run.screen.get_image(), "top"))
    at_top = Session(run, "client", place[0], place[1])
    if at_top.x != at_bottom.x or at_top.y <= at_bottom.y:
        raise StepFailed("the window moved across or not at all: top at %r, bottom at %r"
                         % ((at_top.x, at_top.y), (at_bottom.x, at_bottom.y)))
    at_top.click_close()
    wait_peer(peer, "seen the connection end", lambda p: p.eof)

    def area_empty():
        # With nothing reaching past the area, its scroll bars go too.
        image = run.grab(ax, ay, right - ax, bottom - ay)
        return image.count(AREA_COLOUR) == image.width * image.height
    wait_until("the area empty, scroll bars gone", area_empty)


def ink_figures(enabled, disabled):
    """How far each look stands out from the toolbar (mean luma) and how far apart the two are
    (mean of the largest colour difference), over the pixels either look paints."""
    def luma(p):
        return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]
    background = enabled.pixel(0, 0)
    total = e_ink = d_ink = apart = 0.0
    for y in range(enabled.height):
        for x in range(enabled.width):
            e, d = enabled.pixel(x, y), disabled.pixel(x, y)
            if e == background and d == background:
                continue
            total += 1
            e_ink += abs(luma(e) - luma(background))
            d_ink += abs(luma(d) - luma(background))
            apart += max(abs(a - b) for a, b in zip(e, d))
    total = max(total, 1)
    return e_ink / total, d_ink / total, apart / total


def disabled_buttons_look_disabled(run):
    """Each session button's disabled picture on the screen is plainly fainter than its enabled
    one; the toolbar is saved both ways (e2e-artifacts/) for a person to look at."""
    run.start_app()
    os.makedirs(run.artifacts, exist_ok=True)
    disabled = {p: run.button_picture(p) for p in (ACCEPT, CONNECT, DISCONNECT, BASE64)}
    strips = [("disabled", run.toolbar_strip())]
    enabled = {}
    run.open_session("listening")
    for p in (ACCEPT, DISCONNECT, BASE64):
        run.wait_button(p, True)
    enabled[ACCEPT] = run.button_picture(ACCEPT)
    strips.append(("listening", run.toolbar_strip()))
    run.open_session("client")
    for p in (CONNECT, DISCONNECT, BASE64):
        run.wait_button(p, True)
    run.wait_button(ACCEPT, False)
    for p in (CONNECT, DISCONNECT, BASE64):
        enabled[p] = run.button_picture(p)
    strips.append(("client", run.toolbar_strip()))
    for name, strip in strips:
        big = xscreen.Image(strip.width * 4, strip.height * 4, b"".join(
            bytes(strip.pixel(x // 4, y // 4)) for y in range(strip.height * 4) for x in range(strip.width * 4)))
        big.save(os.path.join(run.artifacts, "%s-toolbar-%s.png" % (run.name, name)))
    names = {ACCEPT: "Accept Incoming Connections", CONNECT: "Connect", DISCONNECT: "Disconnect",
             BASE64: "Base64"}
    for p, name in names.items():
        e_ink, d_ink, apart = ink_figures(enabled[p], disabled[p])
        log("[%s] %s: enabled ink %.1f, disabled ink %.1f, apart %.1f" % (run.name, name, e_ink, d_ink, apart))
        if d_ink > 0.5 * e_ink or apart < 30:
            raise StepFailed("%s looks too much alike enabled and disabled: enabled ink %.1f, disabled %.1f, "
                             "apart %.1f" % (name, e_ink, d_ink, apart))


ATSPI = "org.a11y.atspi"


def start_accessibility_bus(run):
    """A session bus of the run's own and the AT-SPI bus on it, as a desktop with a screen reader
    has them; returns the session bus address."""
    for tool in ("dbus-daemon", AT_SPI_LAUNCHER):
        if shutil.which(tool) is None and not os.path.exists(tool):
            raise StepFailed("%s is not installed (scripts/deps.sh --test installs it)" % tool)
    bus = run.spawn("dbus-daemon", ["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                    stdout=subprocess.PIPE)
    address = bus.stdout.readline().decode().strip()
    if not address:
        raise StepFailed("dbus-daemon gave no address")
    run.extra_env["DBUS_SESSION_BUS_ADDRESS"] = address
    run.extra_env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
    run.spawn("at-spi-bus-launcher", [AT_SPI_LAUNCHER, "--launch-immediately"],
              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return address


AT_SPI_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"


def import_dbus():
    try:
        import dbus
    except ImportError:
        # python3-dbus is Debian's; a python3 installed apart from Debian's finds it there.
        sys.path.append("/usr/lib/python3/dist-packages")
        try:
            import dbus
        except ImportError:
            raise StepFailed("python3-dbus is not installed (scripts/deps.sh --test installs it)")
    return dbus


def atspi_app(address):
    """The AT-SPI bus on the run's session bus at address, and the program's application object
    on it, once the program is running."""
    dbus = import_dbus()
    session_bus = dbus.bus.BusConnection(address)

    def a11y_address():
        try:
            return session_bus.get_object("org.a11y.Bus", "/org/a11y/bus").GetAddress(
                dbus_interface="org.a11y.Bus")
        except dbus.DBusException as e:
            return None, str(e)
    a11y = dbus.bus.BusConnection(wait_until("the AT-SPI bus", a11y_address))

    def the_app():
        root = a11y.get_object(ATSPI + ".Registry", "/org/a11y/atspi/accessible/root")
        try:
            names = []
            for n, p in root.GetChildren(dbus_interface=ATSPI + ".Accessible"):
                app = a11y.get_object(str(n), str(p))
                names.append(str(app.Get(ATSPI + ".Accessible", "Name",
                                         dbus_interface="org.freedesktop.DBus.Properties")))
                if names[-1] == "Tessalink":
                    return app
            return None, names
        except dbus.DBusException as e:
            return None, str(e)
    return a11y, wait_until("tessalink among the AT-SPI applications", the_app)


def screen_reader_keys(run):
    """Through AT-SPI, as a screen reader asks: the toolbar buttons' key bindings are F5 to F8."""
    import_dbus()
    address = start_accessibility_bus(run)
    run.start_app()
    # A disabled button offers nothing to press; each is looked at while its window is active.
    run.open_session("client")
    for p in (CONNECT, DISCONNECT, BASE64):
        run.wait_button(p, True)
    a11y, app = atspi_app(address)

    check_bindings(run, a11y, app, {"Connect": "F6", "Disconnect": "F7", "Base64": "F8"})
    run.open_session("listening")
    run.wait_button(ACCEPT, True)
    check_bindings(run, a11y, app, {"Accept Incoming Connections": "F5"})


def check_bindings(run, a11y, app, wanted):
    import dbus

    def prop(obj, name):
        return obj.Get(ATSPI + ".Accessible", name, dbus_interface="org.freedesktop.DBus.Properties")

    def children(obj):
        return [a11y.get_object(str(n), str(p)) for n, p in
                obj.GetChildren(dbus_interface=ATSPI + ".Accessible")]

    run.step("walk the program's accessible tree for %s" % ", ".join(wanted))
    found = {}
    queue = [app]
    seen = 0
    while queue and len(found) < len(wanted) and seen < 2000:
        obj = queue.pop(0)
        seen += 1
        try:
            name = str(prop(obj, "Name"))
            role = str(obj.GetRoleName(dbus_interface=ATSPI + ".Accessible"))
            if name in wanted and role == "push button":
                actions = obj.GetActions(dbus_interface=ATSPI + ".Action")
                found[name] = [(str(a[0]), str(a[2])) for a in actions]
                continue
            queue.extend(children(obj))
        except dbus.DBusException:
            continue
    for name, key in wanted.items():
        if name not in found:
            raise StepFailed("no push button %r in the accessible tree (%d objects seen)" % (name, seen))
        bindings = [k for _, k in found[name]]
        log("[%s] %s: actions %r" % (run.name, name, found[name]))
        if key not in bindings:
            raise StepFailed("%r announces the keys %r, expected %r" % (name, bindings, key))


def wait_drawn(run, shown, hidden=()):
    """Waits until these sessions are drawn in front and those are not drawn at all."""
    def probe():
        image = run.screen.get_image()
        return (all(s.looks_drawn(image) for s in shown)
                and not any(s.looks_drawn(image) for s in hidden))
    wait_until("%s drawn in front%s" % (", ".join("the window at (%d, %d)" % (s.x, s.y) for s in shown)
                                          or "nothing",
                                          "".join(", not the one at (%d, %d)" % (s.x, s.y) for s in hidden)),
               probe)


def wait_entries(run, count):
    wait_until("the list to show %d entries" % count,
               lambda: (lambda n: (n == count, n))(len(run.list_entries())))


def focus_list(run):
    """The keyboard focus into the session list, by a click below its entries."""
    run.focus_frame()
    x, _ = run.client_origin
    _, top = run.list_rows()
    entries = run.list_entries()
    run.click(x + 60, (entries[-1] if entries else top) + 80)


def open_popup_by_key(run, keys):
    before = run.visible_windows()
    run.key(keys)
    return wait_until("the list's popup menu to open on %s" % keys,
                      lambda: run.visible_windows() - before)


def expect_send_box(session, text):
    """The send box of a window drawn in front holds this text (read by a click into it)."""
    got = session.read_send_box()
    if got != text:
        raise StepFailed("the window at (%d, %d) got %r typed into it, expected %r"
                         % (session.x, session.y, got, text))


def keyboard_frame_keys(run):
    """Ctrl+Tab and Ctrl+Shift+Tab switch session windows, Ctrl+F4 closes the active one wherever
    the focus is, Shift+F10 and the Menu key open the list's popup for the selected entry."""
    run.start_app()
    first = run.open_session("client")
    second = run.open_session("client")

    run.step("type into the active window, Ctrl+Tab to the other, Ctrl+Shift+Tab back")
    run.focus_frame()
    run.type_text("b1")
    run.key("ctrl+Tab")
    wait_drawn(run, [first], [second])
    run.type_text("a1")
    expect_send_box(first, "a1")
    run.key("ctrl+shift+Tab")
    wait_drawn(run, [second])
    run.type_text("b2")
    expect_send_box(second, "b1b2")

    run.step("Ctrl+F4 with the focus in the send box closes the active window")
    run.key("ctrl+F4")
    wait_entries(run, 1)
    wait_drawn(run, [first], [second])
    third = run.open_session("client")

    run.step("Shift+F10 on the list opens its popup for the selected entry; Minimize hides it")
    focus_list(run)
    run.key("Home")
    open_popup_by_key(run, "shift+F10")
    run.key("Down", "Return")
    wait_drawn(run, [third], [first])

    run.step("the Menu key opens it again, still for the hidden window's entry; Close closes it")
    open_popup_by_key(run, "Menu")
    run.key("Down", "Down", "Return")
    wait_drawn(run, [third])
    # (A selected entry is drawn as part of the list's heading, so entries are counted once the
    # list is empty, below: an entry left behind would show there.)

    run.step("Ctrl+F4 with the focus in the list closes the active window")
    focus_list(run)
    run.key("ctrl+F4")
    wait_until("the list to be empty", run.list_is_empty)
    wait_until("the area to be empty", run.area_is_empty)
    if run.find_window(FRAME_TITLE) is None:
        raise StepFailed("the frame went with the session windows")


# AT-SPI state bits (AtspiStateType).
FOCUSED, SHOWING = 12, 25


class ScreenReader:
    """The program as a screen reader meets it: its accessible tree on the AT-SPI bus, the
    objects' actions, texts and states, and the text-changed events it sends."""

    def __init__(self, run):
        self.dbus = import_dbus()
        self.run = run
        address = start_accessibility_bus(run)
        session_bus = self.dbus.bus.BusConnection(address)

        def a11y_address():
            try:
                return session_bus.get_object("org.a11y.Bus", "/org/a11y/bus").GetAddress(
                    dbus_interface="org.a11y.Bus")
            except self.dbus.DBusException as e:
                return None, str(e)
        self.address = wait_until("the AT-SPI bus", a11y_address)
        self.bus = self.dbus.bus.BusConnection(self.address)
        self.events = []

    def listen_text_changes(self):
        """Asks for text-changed events, as a screen reader does, and records what is sent."""
        registry = self.bus.get_object(ATSPI + ".Registry", "/org/a11y/atspi/registry")
        # The registry of at-spi2-core 2.46 takes the event, its properties and the listener's
        # application bus name.
        registry.RegisterEvent("object:text-changed", self.dbus.Array([], signature="s"), "",
                               dbus_interface=ATSPI + ".Registry")
        monitor = self.run.spawn("dbus-monitor", [
            "dbus-monitor", "--address", self.address,
            "type='signal',interface='%s.Event.Object',member='TextChanged'" % ATSPI],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)

        def read():
            for line in monitor.stdout:
                self.events.append(line.decode("utf-8", errors="replace"))
        threading.Thread(target=read, daemon=True).start()

    def signals(self):
        """The text-changed signals seen so far, as dbus-monitor prints them (a text with line
        breaks in it spans lines)."""
        return "".join(self.events).split("\nsignal ")

    def prop(self, obj, name, interface="Accessible"):
        return obj.Get(ATSPI + "." + interface, name, dbus_interface="org.freedesktop.DBus.Properties")

    def name(self, obj):
        return str(self.prop(obj, "Name"))

    def description(self, obj):
        return str(self.prop(obj, "Description"))

    def role(self, obj):
        return str(obj.GetRoleName(dbus_interface=ATSPI + ".Accessible"))

    def states(self, obj):
        words = obj.GetState(dbus_interface=ATSPI + ".Accessible")
        return {bit + 32 * i for i, word in enumerate(words) for bit in range(32) if int(word) >> bit & 1}

    def children(self, obj):
        return [self.bus.get_object(str(n), str(p)) for n, p in
                obj.GetChildren(dbus_interface=ATSPI + ".Accessible")]

    def actions(self, obj):
        return [str(a[0]) for a in obj.GetActions(dbus_interface=ATSPI + ".Action")]

    def press(self, obj):
        """The object's default action: its first."""
        if not obj.DoAction(0, dbus_interface=ATSPI + ".Action"):
            raise StepFailed("%r refused its default action" % self.name(obj))

    def text(self, obj):
        return str(obj.GetText(0, -1, dbus_interface=ATSPI + ".Text"))

    def app(self):
        root = self.bus.get_object(ATSPI + ".Registry", "/org/a11y/atspi/accessible/root")

        def probe():
            try:
                names = []
                for app in self.children(root):
                    names.append(self.name(app))
                    if names[-1] == "Tessalink":
                        return app
                return None, names
            except self.dbus.DBusException as e:
                return None, str(e)
        return wait_until("tessalink among the AT-SPI applications", probe)

    def find_all(self, root, predicate):
        found, queue, seen = [], [root], 0
        while queue and seen < 3000:
            obj = queue.pop(0)
            seen += 1
            try:
                if predicate(obj):
                    found.append(obj)
                queue.extend(self.children(obj))
            except self.dbus.DBusException:
                continue
        return found

    def find(self, root, what, predicate, timeout=DEFAULT_TIMEOUT):
        return wait_until("%s in the accessible tree" % what,
                          lambda: (self.find_all(root, predicate) or [None])[0], timeout)

    def named(self, root, name, role=None):
        return self.find(root, "%s %r" % (role or "an object", name),
                         lambda o: self.name(o) == name and (role is None or self.role(o) == role))


def screen_reader_actions(run):
    """Through AT-SPI, as a screen reader reads and presses: the toolbar's name and nothing
    unnamed in it, a session window named by its title, the list entries' texts, descriptions and
    default action, "_" and "X" pressed, and a log read whole past the NULs that arrived."""
    reader = ScreenReader(run)
    reader.listen_text_changes()
    run.start_app()
    app = reader.app()

    run.step("the toolbar has a name a person says, and everything in it a name or a separator's role")
    toolbar = reader.find(app, "the tool bar", lambda o: reader.role(o) == "tool bar")
    if reader.name(toolbar) != "Main toolbar":
        raise StepFailed("the toolbar is announced as %r, expected 'Main toolbar'" % reader.name(toolbar))
    unnamed = [(reader.role(c), sorted(reader.states(c))) for c in reader.children(toolbar)
               if not reader.name(c).strip() and reader.role(c) != "separator"]
    if unnamed:
        raise StepFailed("the toolbar holds unnamed objects (role, states): %r" % unnamed)

    port = free_listen_port()
    session = run.open_session("listening")
    run.step("listen on port %d; the window is announced by its title" % port)
    run.listen(session, port)
    window = reader.named(app, "Accept Connection Window - Listening for Connections")

    run.step("a peer sends text with NULs; the log reads whole past them")
    peer = socket.create_connection(("127.0.0.1", port), timeout=10)
    local_port = peer.getsockname()[1]
    peer.sendall(b"before\x00after\x00")
    log_text = reader.named(window, "Log text")
    panel = reader.named(window, "Winsock Log")
    if reader.role(panel) == reader.role(log_text) and reader.name(panel) == reader.name(log_text):
        raise StepFailed("the log and its frame read alike")
    wanted = "Data Arrival: before\u2400after\u2400"
    wait_until("the log's accessible text to hold %r" % wanted,
               lambda: (wanted in reader.text(log_text), reader.text(log_text)))
    remote = "127.0.0.1:%d" % local_port
    reader.named(app, "Accept Connection Window - Connected to " + remote)

    run.step("the list entry reads its text and describes the window's state by its tooltip")
    entry = reader.named(app, "TCP, Connected to " + remote, role="list item")
    wait_until("the entry's description to be its tooltip",
               lambda: (reader.description(entry) == "TCP, Connected to " + remote,
                        reader.description(entry)))

    run.step("the peer hangs up: the line after the NULs reads too, and arrivals were told")
    peer.close()
    whole = wait_until("the log's accessible text to end in 'Connection Closed'",
                       lambda: (lambda t: (t if t.endswith("Connection Closed") else None, t))(
                           reader.text(log_text)))
    count = int(reader.prop(log_text, "CharacterCount", "Text"))
    if count != len(whole) or "\x00" in whole:
        raise StepFailed("the log reads %r, %d characters, but says it has %d" % (whole, len(whole), count))
    wait_until("a text-changed insert event with the arrival past its NUL",
               lambda: (any('string "insert"' in t and "Data Arrival: before\u2400after\u2400" in t
                            for t in reader.signals()), reader.signals()[-3:]))
    copied = session.read_log()
    if "Data Arrival: before\x00after\x00" not in copied:
        raise StepFailed("the copy of the log lost its NULs: %r" % copied)

    run.step('"_" pressed by the screen reader hides the window')
    reader.press(reader.named(window, "_", role="push button"))
    wait_until("the window to be hidden", lambda: not session.looks_drawn(run.screen.get_image()))

    run.step("the entry's default action brings it back with the focus")
    entry = reader.named(app, "TCP, Not Listening", role="list item")
    reader.press(entry)
    wait_until("the window to be drawn again", lambda: session.looks_drawn(run.screen.get_image()))
    wait_until("the focus back in the window's log",
               lambda: (FOCUSED in reader.states(log_text), sorted(reader.states(log_text))))

    run.step('"X" pressed by the screen reader closes the window')
    reader.press(reader.named(window, "X", role="push button"))
    wait_until("the list to be empty", run.list_is_empty)
    wait_until("the area to be empty", run.area_is_empty)


class SlowReader:
    """A peer that reads at a set pace and tells how the stream ended: a FIN or a reset."""

    def __init__(self, rate):
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 128 * 1024)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.rate = rate
        self.received = 0
        self.end = None  # "FIN" or "RESET"
        threading.Thread(target=self._run, daemon=True).start()

    def _run(self):
        conn, _ = self.listener.accept()
        start = time.monotonic()
        try:
            while True:
                data = conn.recv(65536)
                if not data:
                    self.end = "FIN"
                    return
                self.received += len(data)
                delay = start + self.received / self.rate - time.monotonic()
                if delay > 0:
                    time.sleep(delay)
        except ConnectionResetError:
            self.end = "RESET"

    def close(self):
        self.listener.close()


def exit_mid_send(run):
    """File > Exit while a long send is still on its way: the peer sees a reset, never a FIN
    after a stream cut short."""
    peer = SlowReader(rate=1_000_000)
    run.add_peer(peer)
    rng = random.Random(5)
    # More than the kernel's send buffer takes (4 MiB at most here), so most waits in the program.
    printable = bytes(0x20 + i % 95 for i in range(256))
    text = rng.randbytes(12 << 20).translate(printable)
    run.start_app()
    session = run.open_session("client")
    run.connect(session, peer.port)
    session.wait_log_lines(["Connection established to 127.0.0.1"])

    run.step("paste 12 MiB into the send box and press Send Data")
    holder = run.hold_clipboard(text)
    session.click_send_box()
    run.key("ctrl+v")
    session.click_send_button()
    wait_until("the peer to receive the first bytes", lambda: (peer.received > 0, peer.received),
               timeout=60)
    holder.poll()

    run.step("File > Exit while the peer is still reading")
    run.menu("f", "x")
    code = run.wait_exit("the program to end after File > Exit")
    if code != 0:
        raise StepFailed("the program ended with exit code %r, expected 0" % code)
    wait_until("the peer to see the stream end", lambda: (peer.end is not None, peer.received),
               timeout=30)
    if peer.end == "FIN" and peer.received != len(text):
        raise StepFailed("the peer got %d of %d bytes and then a FIN: a cut stream looked whole"
                         % (peer.received, len(text)))


def accessible_names(a11y, app, limit=3000):
    """The names of the program's accessible objects, as a screen reader walks them."""
    dbus = import_dbus()
    names = []
    queue = [app]
    while queue and len(names) < limit:
        obj = queue.pop(0)
        try:
            names.append(str(obj.Get(ATSPI + ".Accessible", "Name",
                                     dbus_interface="org.freedesktop.DBus.Properties")))
            queue.extend(a11y.get_object(str(n), str(p)) for n, p in
                         obj.GetChildren(dbus_interface=ATSPI + ".Accessible"))
        except dbus.DBusException:
            continue
    return names


def ipv6_peer_shown(run):
    """A client session connects to a peer on ::1 and a listening session takes a connection from
    ::1: the title bars, the list entries and an entry's tooltip write the peer as [::1]:port."""
    import_dbus()
    peer = run.add_peer(Peer(host="::1"))
    address = start_accessibility_bus(run)
    run.start_app()
    client = run.open_session("client")
    run.connect(client, peer.port, host="::1")
    client.wait_log_lines(["Connection established to ::1"])
    wait_peer(peer, "a connection", lambda p: p.connected)

    port = free_listen_port()
    listening = run.open_session("listening")
    run.listen(listening, port)
    wait_until("something to listen on port %d" % port, lambda: port in listening_ports())
    ncat = run.spawn("ncat", ["ncat", "-6", "::1", str(port)],
                     stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    listening.wait_log_lines(["Connection Requested", "Connection Accepted"])
    local = wait_until("ncat's end of the connection", lambda: ncat_port(ncat.pid, port))
    a11y, app = atspi_app(address)

    wanted = ["  TCP Window - Connected to [::1]:%d" % peer.port,
              "TCP, Connected to [::1]:%d" % peer.port,
              "  Accept Connection Window - Connected to [::1]:%d" % local,
              "TCP, Connected to [::1]:%d" % local]
    run.step("the screen reader's names of the title bars and the list entries: %r" % wanted)

    def shown():
        names = accessible_names(a11y, app)
        missing = [w for w in wanted if w not in names]
        return not missing, {"missing": missing,
                             "seen": [n for n in names if "Connect" in n]}
    wait_until("the texts with [::1]:port", shown)

    run.step("the tooltip of the client's list entry")
    # The tooltip is a window of its own, a label named by its text beside the entry's name.
    tip = "TCP, Connected to [::1]:%d" % peer.port
    if accessible_names(a11y, app).count(tip) != 1:
        raise StepFailed("%r named more than once before the tooltip shows" % tip)
    x, _ = run.client_origin
    run.move_mouse(x + 60, run.list_entries()[0])
    wait_until("the tooltip %r" % tip, lambda: (
        accessible_names(a11y, app).count(tip) == 2, [n for n in accessible_names(a11y, app)
                                                      if "::1" in n]))
    ncat.stdin.close()


def ncat_port(pid, port):
    """The local port of the process's TCP connection to [::1]:port, read from /proc."""
    inodes = set()
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[8:-1])
    with open("/proc/net/tcp6") as f:
        next(f)
        for line in f:
            fields = line.split()
            if fields[9] in inodes and int(fields[2].rsplit(":", 1)[1], 16) == port:
                return int(fields[1].rsplit(":", 1)[1], 16)
    return None


SCENARIOS = {
    "client_text_protocol": client_text_protocol,
    "listening_window": listening_window,
    "port_in_use": port_in_use,
    "base64_into_send_box": base64_into_send_box,
    "close_all_then_exit": close_all_then_exit,
    "hide_restore_type": hide_restore_type,
    "copy_paste_on_send_button": copy_paste_on_send_button,
    "enter_on_cancel": enter_on_cancel,
    "second_connect_keeps_connection": second_connect_keeps_connection,
    "keyboard_commands": keyboard_commands,
    "base64_long_paste": base64_long_paste,
    "exact_bytes_round_trip": exact_bytes_round_trip,
    "toolbar_stays": toolbar_stays,
    "dialogs_come_back": dialogs_come_back,
    "frame_scrolls": frame_scrolls,
    "disabled_buttons_look_disabled": disabled_buttons_look_disabled,
    "screen_reader_keys": screen_reader_keys,
    "exit_mid_send": exit_mid_send,
    "keyboard_frame_keys": keyboard_frame_keys,
    "screen_reader_actions": screen_reader_actions,
    "ipv6_peer_shown": ipv6_peer_shown,
}
# The palettes, one scenario each.
SCENARIOS.update(palettes.SCENARIOS)

if __name__ == "__main__":
    sys.exit(main(SCENARIOS))
