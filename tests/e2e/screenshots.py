#!/usr/bin/env python3
"""Takes the frame's picture for the documentation: a listening session and a client session of
the same program in conversation with each other, side by side.

Usage: screenshots.py <path to tessalink> [output folder, by default docs/screenshots]
"""

import os
import sys
import time

sys.dont_write_bytecode = True  # keeps the source tree clean

from driver import Run, StepFailed, free_listen_port, listening_ports, log, wait_until  # noqa: E402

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


def take(run, out_dir):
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

    path = os.path.join(out_dir, "conversation.png")
    run.screenshot(path, crop_to_frame=True)
    log("[%s] saved %s" % (run.name, path))


def main():
    if len(sys.argv) not in (2, 3):
        sys.stderr.write(__doc__)
        return 2
    out_dir = sys.argv[2] if len(sys.argv) == 3 else os.path.join(ROOT, "docs", "screenshots")
    try:
        with Run(sys.argv[1], "screenshot") as run:
            take(run, out_dir)
    except StepFailed as e:
        log("[screenshot] failed: %s" % e)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
