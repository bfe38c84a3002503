#!/usr/bin/env python3
"""Takes the README's pictures from the real program, each on an X server of its own:

- conversation.png: a listening session and a client session of the same program in conversation
  with each other, side by side;
- button-<name>.png and button-<name>-disabled.png: each toolbar button's cell, enabled and (for
  the four session buttons) disabled, drawn twice as large;
- listen-1-prompt.png to listen-4-closed.png: a listening session's flow, from the port prompt to
  the peer's hang-up;
- control-bytes.png: a client session's log holding control bytes a peer sent, twice as large.

Usage: screenshots.py <path to tessalink> [output folder, by default docs/screenshots]
"""

import os
import socket
import sys
import time

sys.dont_write_bytecode = True  # keeps the source tree clean

import xscreen  # noqa: E402
from driver import (ACCEPT, BASE64, CONNECT, COPY, CUT, DISCONNECT, PASTE, SESSION_OUTER,  # noqa: E402
                    TOOLBAR_HEIGHT, Peer, Run, StepFailed, free_listen_port, listening_ports, log,
                    wait_until)

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# Wide enough for both session windows side by side; the height stays the frame's own.
FRAME_WIDTH = 900
MARGIN = 12


def say(run, session, lines):
    """Types lines into a session's send box, Enter between them, and sends them."""
    session.click_send_box()
    for i, line in enumerate(lines):
        if i:
            run.key("Return")
        run.type_text(line)
    session.click_send_button()


def wait_titles_settled(run, sessions, before):
    """Waits until each title bar has changed from its first look and then stays the same for
    longer than the windows' 500 ms state timer takes to come round."""
    def probe():
        looks = [s.title_look() for s in sessions]
        now = time.monotonic()
        if any(look == first for look, first in zip(looks, before)):
            probe.since, probe.last = now, None
            return False
        if looks != probe.last:
            probe.since, probe.last = now, looks
            return False
        return now - probe.since > 1.2
    probe.since, probe.last = time.monotonic(), None
    wait_until("both title bars to show their connections", probe)


def save(run, image, out_dir, name, scale=1):
    """Saves the picture, each pixel drawn scale × scale (no smoothing: the pixels stay exact)."""
    if scale != 1:
        rows = []
        for y in range(image.height):
            row = b"".join(bytes(image.pixel(x, y)) * scale for x in range(image.width))
            rows.append(row * scale)
        image = xscreen.Image(image.width * scale, image.height * scale, b"".join(rows))
    path = os.path.join(out_dir, name)
    os.makedirs(out_dir, exist_ok=True)
    image.save(path)
    log("[%s] saved %s" % (run.name, path))


def frame_picture(run, *others):
    """The frame, and any dialogs given by window id, as one picture."""
    boxes = [run.window_geometry(run.frame)] + [run.window_geometry(w) for w in others]
    left = min(b[0] for b in boxes)
    top = min(b[1] for b in boxes)
    right = max(b[0] + b[2] for b in boxes)
    bottom = max(b[1] + b[3] for b in boxes)
    return run.grab(left, top, right - left, bottom - top)


def session_picture(run, session):
    return run.grab(session.x, session.y, *SESSION_OUTER)


def take_conversation(run, out_dir):
    port = 8080 if 8080 not in listening_ports() else free_listen_port()
    run.start_app()
    run.step("make the frame wide enough for two session windows")
    _, _, _, height = run.frame_geometry
    run.resize_frame(FRAME_WIDTH, height)

    listener = run.open_session("listening")
    listener_first = listener.title_look()
    run.step("listen on port %d" % port)
    run.listen(listener, port)
    wait_until("the program to listen on port %d" % port, lambda: port in listening_ports())

    client = run.open_session("client")
    client_first = client.title_look()
    run.step("place the windows side by side")
    ax, ay = run.area_origin
    # The newer window lies on top and is moved first, so each grab lands on its own title bar.
    client.drag_to(ax + 2 * MARGIN + 360, ay + MARGIN)
    listener.drag_to(ax + MARGIN, ay + MARGIN)

    run.step("connect the client to the listening window")
    run.connect(client, port)
    client.wait_log_lines(["Connection established to 127.0.0.1"])
    listener.wait_log_lines(["Connection Requested", "Connection Accepted"])

    run.step("converse")
    say(run, client, ["HELLO from the client"])
    listener.wait_log_lines(["Connection Requested", "Connection Accepted",
                             "Data Arrival: HELLO from the client"])
    say(run, listener, ["WELCOME, client"])
    client.wait_log_lines(["Connection established to 127.0.0.1", "Data Sent: HELLO from the client",
                           "Data Arrival: WELCOME, client"])
    say(run, client, ["GET / HTTP/1.0", "Host: 127.0.0.1"])
    listener.wait_log_lines(["Connection Requested", "Connection Accepted",
                             "Data Arrival: HELLO from the client", "Data Sent: WELCOME, client",
                             "Data Arrival: GET / HTTP/1.0", "Host: 127.0.0.1"])
    say(run, listener, ["HTTP/1.0 200 OK", "Content-Type: text/plain"])
    client.wait_log_lines(["Connection established to 127.0.0.1", "Data Sent: HELLO from the client",
                           "Data Arrival: WELCOME, client", "Data Sent: GET / HTTP/1.0", "Host: 127.0.0.1",
                           "Data Arrival: HTTP/1.0 200 OK", "Content-Type: text/plain"])

    run.step("tidy up for the picture")
    # A plain click drops the selection that reading the log left; the next line waits in the box.
    listener.click_log()
    client.click_log()
    client.click_send_box()
    run.type_text("QUIT")
    run.park_mouse()
    wait_titles_settled(run, [listener, client], [listener_first, client_first])

    save(run, frame_picture(run), out_dir, "conversation.png")


BUTTONS = {ACCEPT: "accept", CONNECT: "connect", DISCONNECT: "disconnect", BASE64: "base64",
           COPY: "copy", CUT: "cut", PASTE: "paste"}


def button_cell(run, position):
    """The button's cell on the toolbar: its picture with the margin the style gives it."""
    _, _, a, b = run.buttons[position]
    x, y = run.client_origin
    middle = (a + b) // 2
    return run.grab(x + middle - 12, y + 4, 24, TOOLBAR_HEIGHT - 8)


def take_buttons(run, out_dir):
    """Each button as it looks enabled and, for the session buttons, disabled."""
    run.start_app()
    run.park_mouse()
    for position in (ACCEPT, CONNECT, DISCONNECT, BASE64):
        run.wait_button(position, False)
        save(run, button_cell(run, position), out_dir, "button-%s-disabled.png" % BUTTONS[position], 2)
    # A listening session enables Accept Incoming Connections, a client session Connect; both
    # enable Disconnect and Base64.
    run.open_session("listening")
    run.wait_button(ACCEPT, True)
    save(run, button_cell(run, ACCEPT), out_dir, "button-accept.png", 2)
    run.open_session("client")
    for position in (CONNECT, DISCONNECT, BASE64):
        run.wait_button(position, True)
    run.park_mouse()
    for position in (CONNECT, DISCONNECT, BASE64, COPY, CUT, PASTE):
        save(run, button_cell(run, position), out_dir, "button-%s.png" % BUTTONS[position], 2)
    centres = [run.buttons[p][0] for p in (CONNECT, DISCONNECT)]
    log("[%s] toolbar buttons stand %d pixels apart" % (run.name, centres[1] - centres[0]))


def take_listening(run, out_dir):
    """A listening session's flow: the port prompt, listening, a peer's conversation, its hang-up."""
    port = free_listen_port()
    run.start_app()
    session = run.open_session("listening")
    first = session.title_look()
    run.step("Accept Incoming Connections: the port prompt")
    session.activate()
    run.press_button(ACCEPT)
    prompt = run.wait_window("Listen On Port Number...")
    run.key("ctrl+a")
    run.type_text(str(port))
    run.park_mouse()
    save(run, frame_picture(run, prompt), out_dir, "listen-1-prompt.png")
    run.key("Return")
    run.wait_window_gone("Listen On Port Number...")
    run.focus_frame()
    wait_until("the program to listen on port %d" % port, lambda: port in listening_ports())
    wait_titles_settled(run, [session], [first])
    run.park_mouse()
    save(run, frame_picture(run), out_dir, "listen-2-listening.png")

    run.step("a peer connects and says hello; the session answers")
    listening = session.title_look()
    peer = socket.create_connection(("127.0.0.1", port), timeout=15)
    try:
        session.wait_log_lines(["Connection Requested", "Connection Accepted"])
        peer.sendall(b"HELO client.example\r\n")
        session.wait_log_lines(["Connection Requested", "Connection Accepted",
                                "Data Arrival: HELO client.example", ""])
        say(run, session, ["250 Hello client.example"])
        session.wait_log_lines(["Connection Requested", "Connection Accepted",
                                "Data Arrival: HELO client.example", "",
                                "Data Sent: 250 Hello client.example"])
        wait_titles_settled(run, [session], [listening])
        session.click_log()
        run.park_mouse()
        save(run, frame_picture(run), out_dir, "listen-3-connected.png")

        run.step("the peer reads the answer and hangs up")
        answer = b""
        while not answer.endswith(b"250 Hello client.example"):
            more = peer.recv(4096)
            if not more:
                raise StepFailed("the peer got %r and then the end, not the answer" % answer)
            answer += more
        connected = session.title_look()
        peer.shutdown(socket.SHUT_WR)
        session.wait_log_lines(["Connection Requested", "Connection Accepted",
                                "Data Arrival: HELO client.example", "",
                                "Data Sent: 250 Hello client.example", "Connection Closed"])
    finally:
        peer.close()
    wait_titles_settled(run, [session], [connected])
    session.click_log()
    run.park_mouse()
    save(run, frame_picture(run), out_dir, "listen-4-closed.png")


# Text with the control bytes a device or a protocol sends: NUL, BEL, ESC sequences, Tab, DEL,
# a bare CR.
CONTROL_BYTES = (b"ready\x00\x07 \x1b[1mbold\x1b[0m\r\n"
                 b"name\tvalue\x7f\x01\x02\x03\x04\r\n"
                 b"bare CR\rafter it")


def take_control_bytes(run, out_dir):
    """A client session's log after a peer sent text with control bytes in it."""
    peer = run.add_peer(Peer())
    run.start_app()
    session = run.open_session("client")
    first = session.title_look()
    run.connect(session, peer.port)
    session.wait_log_lines(["Connection established to 127.0.0.1"])
    wait_until("the peer to be connected", lambda: peer.connected)
    run.step("the peer sends text with control bytes")
    peer.send(CONTROL_BYTES)
    session.wait_log("the arrival", lambda text: text.endswith("after it"))
    wait_titles_settled(run, [session], [first])
    session.click_log()
    run.park_mouse()
    save(run, session_picture(run, session), out_dir, "control-bytes.png", 2)


PICTURES = [("conversation", take_conversation), ("buttons", take_buttons),
            ("listening", take_listening), ("control-bytes", take_control_bytes)]


def main():
    if len(sys.argv) not in (2, 3):
        sys.stderr.write(__doc__)
        return 2
    out_dir = sys.argv[2] if len(sys.argv) == 3 else os.path.join(ROOT, "docs", "screenshots")
    for name, take in PICTURES:
        try:
            with Run(sys.argv[1], "screenshot-" + name) as run:
                take(run, out_dir)
        except StepFailed as e:
            log("[screenshot-%s] failed: %s" % (name, e))
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
