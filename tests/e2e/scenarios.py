#!/usr/bin/env python3
"""End-to-end scenarios: the real program on a real X server, talking to real peers on 127.0.0.1.

Run one with: scenarios.py <scenario> <path to tessalink>
"""

import base64
import random
import socket
import struct
import subprocess
import sys
import threading
import time

sys.dont_write_bytecode = True  # keeps the source tree clean

from driver import (ACCEPT, BASE64, CONNECT, COPY, DISCONNECT, PASTE, Peer, StepFailed,  # noqa: E402
                    free_listen_port, listening_ports, main, wait_until)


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
    "exit_mid_send": exit_mid_send,
}

if __name__ == "__main__":
    sys.exit(main(SCENARIOS))
