"""The program under three desktop palettes, read off the screen: Qt's own (no platform theme),
qt6ct's "darker" colour scheme and a high-contrast scheme written here, each set up as a user of
qt6ct has it (its configuration in XDG_CONFIG_HOME, QT_QPA_PLATFORMTHEME=qt6ct).

For every surface a person reads (the fixed light blue, dark blue and the desktop's text boxes) the
contrast between the text and what it stands on is measured on a screenshot; so are a control
byte's code against its box and its height beside the x-height of the text, and the focus frame of
Send Data against the unfocused button.
"""

import os

from driver import (AREA_COLOUR, CONNECT, LOG_BOX, SEND_BOX, SEND_BUTTON, SESSION_COLOUR,
                    TITLE_COLOUR, CLOSE_LABEL, MIN_LABEL, Peer, StepFailed, log, wait_until)

# WCAG AA for text.
READABLE = 4.5

# qt6ct's colour scheme files list the colours of QPalette's roles in the order of the enum:
# WindowText, Button, Light, Midlight, Dark, Mid, Text, BrightText, ButtonText, Base, Window,
# Shadow, Highlight, HighlightedText, Link, LinkVisited, AlternateBase, NoRole, ToolTipBase,
# ToolTipText, PlaceholderText.
HIGH_CONTRAST = ["#ffffffff", "#ff000000", "#ffffffff", "#ffc0c0c0", "#ff808080", "#ff808080",
                 "#ffffffff", "#ffffff00", "#ffffffff", "#ff000000", "#ff000000", "#ff000000",
                 "#ff00ffff", "#ff000000", "#ffffff00", "#ff00ff00", "#ff1a1a1a", "#ff000000",
                 "#ff000000", "#ffffffff", "#ffc0c0c0"]
SCHEMES = {
    # name: (colour scheme file or None for Qt's own palette, the scheme's Window colour)
    "default": (None, None),
    "darker": ("/usr/share/qt6ct/colors/darker.conf", (0x22, 0x20, 0x20)),
    "high_contrast": ("high-contrast.conf", (0, 0, 0)),
}


def luminance(rgb):
    def channel(v):
        v /= 255.0
        return v / 12.92 if v <= 0.04045 else ((v + 0.055) / 1.055) ** 2.4
    r, g, b = (channel(v) for v in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    la, lb = luminance(a), luminance(b)
    return (max(la, lb) + 0.05) / (min(la, lb) + 0.05)


def colours(image):
    counts = {}
    for y in range(image.height):
        for x in range(image.width):
            p = image.pixel(x, y)
            counts[p] = counts.get(p, 0) + 1
    return sorted(counts.items(), key=lambda kv: -kv[1])


def text_contrast(image):
    """What text in a rectangle stands on (its commonest colour), its strongest ink and the
    contrast between them. A glyph's stems are drawn in the full text colour; the softer pixels
    beside them do not lower the figure."""
    background = colours(image)[0][0]
    ink = max((image.pixel(x, y) for y in range(image.height) for x in range(image.width)),
              key=lambda p: contrast(p, background))
    return background, ink, contrast(background, ink)


def write_qt6ct_config(run, scheme):
    """qt6ct's configuration as its own dialog saves it, fonts included (without them qt6ct gives
    a proportional font for the fixed one)."""
    config = os.path.join(run.tmp, "config")
    os.makedirs(os.path.join(config, "qt6ct"), exist_ok=True)
    path = scheme
    if not os.path.isabs(scheme):
        path = os.path.join(config, "qt6ct", "colors", scheme)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            row = ", ".join(HIGH_CONTRAST)
            f.write("[ColorScheme]\nactive_colors=%s\ndisabled_colors=%s\ninactive_colors=%s\n"
                    % (row, row.replace("#ffffffff", "#ff808080", 1), row))
    if not os.path.exists(path):
        raise StepFailed("the colour scheme %s is not there (scripts/deps.sh installs qt6ct)" % path)
    with open(os.path.join(config, "qt6ct", "qt6ct.conf"), "w") as f:
        f.write("[Appearance]\ncolor_scheme_path=%s\ncustom_palette=true\nstyle=Fusion\n"
                "standard_dialogs=default\n\n"
                "[Fonts]\nfixed=\"DejaVu Sans Mono,9,-1,5,50,0,0,0,0,0\"\n"
                "general=\"DejaVu Sans,9,-1,5,50,0,0,0,0,0\"\n" % path)
    run.extra_env.update({"XDG_CONFIG_HOME": config, "QT_QPA_PLATFORMTHEME": "qt6ct"})


def check_surfaces(run, where, surfaces, figures, problems):
    """Each surface: (name, rectangle on the screen, the fixed colour it must stand on or None)."""
    image = run.screen.get_image()
    for name, (x, y, w, h), fixed in surfaces:
        background, ink, ratio = text_contrast(image.crop(x, y, w, h))
        figures.append((where, name, background, ink, ratio))
        log("[%s] %s / %s: ink %s on %s, %.2f : 1" % (run.name, where, name, ink, background, ratio))
        if fixed is not None and background != fixed:
            raise StepFailed("%s: %s stands on %s, not on its colour %s" % (where, name, background, fixed))
        if ratio < READABLE:
            problems.append("%s: %s at %.2f : 1 (%s on %s)" % (where, name, ratio, ink, background))


def ink_rows(image, background, threshold=3.0):
    return [y for y in range(image.height)
            if any(contrast(image.pixel(x, y), background) >= threshold for x in range(image.width))]


def bands(rows):
    runs = []
    for y in rows:
        if runs and y == runs[-1][1] + 1:
            runs[-1][1] = y
        else:
            runs.append([y, y])
    return [(a, b - a + 1) for a, b in runs]


def code_figures(cell, base):
    """A control byte's cell, as tall as its line: what its digits stand on (the commonest colour
    where the code is drawn, the columns of bare background beside it left out), their strongest
    ink inside the code's edge, its contrast and the height of each run of rows that hold digits."""
    columns = [x for x in range(cell.width) if any(cell.pixel(x, y) != base for y in range(cell.height))]
    if len(columns) < 3 or cell.height < 3:
        return None, None, 1.0, []
    left, right = columns[0], columns[-1]
    area = [cell.pixel(x, y) for y in range(cell.height) for x in range(left, right + 1)]
    ground = max(set(area), key=area.count)
    inside = [(x, y) for y in range(1, cell.height - 1) for x in range(left + 1, right)]
    ink = max((cell.pixel(x, y) for x, y in inside), key=lambda p: contrast(p, ground))
    rows = sorted({y for x, y in inside if contrast(cell.pixel(x, y), ground) >= 3.0})
    return ground, ink, contrast(ground, ink), [h for _, h in bands(rows)]


def unselect_log(run, session):
    """Reading the log selected all of it and left the focus there: Ctrl+End drops the selection, a
    click in the send box takes the focus (and the caret) away from the log."""
    run.key("ctrl+End")
    session.click_send_box()
    run.park_mouse()


def check_codes(run, session, figures, problems):
    """The peer sends a line of control bytes and a line of x under it; each code's contrast and
    the height of its digits are read off the screen and set beside the x-height."""
    codes = [0x00, 0x08, 0x1B, 0x7F, 0x81, 0xAD, 0x01, 0x0E]
    peer = session.peer
    peer.send(b"\r\n" + bytes(codes) + b"\r\n" + b"x" * len(codes))
    session.wait_log("the control bytes", lambda text: text.endswith("x" * len(codes)))
    unselect_log(run, session)
    x0, y0 = session.at(LOG_BOX[0] + 2, LOG_BOX[1] + 2)
    log_image = run.grab(x0, y0, LOG_BOX[2] - 22, LOG_BOX[3] - 4)
    base = colours(log_image)[0][0]
    lines = bands(ink_rows(log_image, base, threshold=1.5))
    # Last two lines drawn: the codes, then the x's.
    if len(lines) < 2:
        raise StepFailed("the log shows %d lines, expected the codes and the x's" % len(lines))
    (code_top, code_height), (x_top, x_height) = lines[-2], lines[-1]
    x_line = log_image.crop(0, x_top, log_image.width, x_height)
    x_glyph = len(ink_rows(x_line, base))
    row = log_image.crop(0, code_top, log_image.width, code_height)
    # The codes' cells, from the first box to the last, a column of background before each.
    columns = [x for x in range(row.width) if any(row.pixel(x, y) != base for y in range(row.height))]
    left, right = columns[0] - 1, columns[-1] + 1
    cell_width = (right - left) / float(len(codes))
    log("[%s] log: %d codes from x %d, cell %.1f px; x-height %d px" % (run.name, len(codes), left, cell_width,
                                                                        x_glyph))
    for i, code in enumerate(codes):
        a = left + int(round(i * cell_width))
        b = left + int(round((i + 1) * cell_width))
        cell = row.crop(a, 0, b - a, row.height)
        box, digits, ratio, heights = code_figures(cell, base)
        figures.append(("log", "code %02X" % code, box, digits, ratio))
        log("[%s] code %02X: digits %s on %s, %.2f : 1; digit heights %s px" % (run.name, code, digits, box, ratio,
                                                                               heights))
        if ratio < READABLE:
            problems.append("code %02X at %.2f : 1" % (code, ratio))
        if len(heights) != 2 or min(heights) < max(5, x_glyph - 2):
            problems.append("code %02X digits %s px high beside an x-height of %d px" % (code, heights, x_glyph))


def focus_frame_difference(run, session, problems):
    """Send Data with and without the focus: the pixels the focus changes, by at least 3 : 1."""
    x, y = session.at(*SEND_BUTTON[:2])

    def button():
        return run.grab(x, y, SEND_BUTTON[2], SEND_BUTTON[3])
    session.click_send_box()
    run.park_mouse()
    unfocused = button()
    run.key("Tab")
    seen = []

    def looks_changed():
        seen[:] = [button()]
        return seen[0].rgb != unfocused.rgb
    wait_until("Send Data to look focused", looks_changed)
    changed = seen[0]
    strong = sum(1 for j in range(changed.height) for i in range(changed.width)
                 if contrast(changed.pixel(i, j), unfocused.pixel(i, j)) >= 3.0)
    # Shift+Tab goes back to the send box.
    run.key("shift+Tab")
    log("[%s] Send Data: %d pixels change by 3 : 1 or more with the focus" % (run.name, strong))
    # A frame round the label, two pixels wide, has several hundred; a tinted border has none.
    perimeter = 2 * (SEND_BUTTON[2] + SEND_BUTTON[3])
    if strong < perimeter:
        problems.append("the focus on Send Data changes only %d pixels by 3 : 1 or more (wanted %d)"
                        % (strong, perimeter))


def palette_contrast(run, scheme_name):
    scheme, window_colour = SCHEMES[scheme_name]
    if scheme is not None:
        write_qt6ct_config(run, scheme)
    peer = run.add_peer(Peer())
    run.start_app()

    run.step("the desktop's palette is applied")
    fx, fy, fw, _ = run.frame_geometry
    menu_bar = run.grab(fx + fw - 30, fy + run.menu_height // 2, 1, 1).pixel(0, 0)
    log("[%s] menu bar colour %s" % (run.name, menu_bar))
    if window_colour is not None and menu_bar != window_colour:
        raise StepFailed("the menu bar is %s, not the scheme's %s: qt6ct is not applied" % (menu_bar, window_colour))

    session = run.open_session("client")
    session.peer = peer
    run.connect(session, peer.port)
    session.wait_log_lines(["Connection established to 127.0.0.1"])
    unselect_log(run, session)
    run.type_text("typed text")
    figures = []
    problems = []

    run.step("measure the session window's texts")
    entries = run.list_entries()
    cx, _ = run.client_origin
    surfaces = [
        ("title bar", (session.at(4, 2)) + (300, 15), TITLE_COLOUR),
        ("\"_\"", session.at(*MIN_LABEL[:2]) + MIN_LABEL[2:], AREA_COLOUR),
        ("\"X\"", session.at(*CLOSE_LABEL[:2]) + CLOSE_LABEL[2:], AREA_COLOUR),
        ("\"Winsock Log\"", session.at(4, 28) + (90, 15), SESSION_COLOUR),
        ("\"Send Data\" heading", session.at(4, 194) + (80, 15), SESSION_COLOUR),
        ("Send Data button", session.at(SEND_BUTTON[0] + 8, SEND_BUTTON[1] + 7) + (SEND_BUTTON[2] - 16, 14), None),
        ("log", session.at(LOG_BOX[0] + 4, LOG_BOX[1] + 16) + (250, 16), None),
        ("send box", session.at(SEND_BOX[0] + 4, SEND_BOX[1] + 3) + (120, 16), None),
        ("list entry", (cx + 22, entries[0] - 6, 100, 13), AREA_COLOUR),
    ]
    check_surfaces(run, "session window", surfaces, figures, problems)

    run.step("measure the control-byte codes in the log")
    check_codes(run, session, figures, problems)

    run.step("measure the focus frame of Send Data")
    focus_frame_difference(run, session, problems)

    run.step("measure the connect dialog's texts")
    session.activate()
    run.press_button(CONNECT)
    dialog = run.wait_window("Winsock Connect")
    dx, dy, _, _ = run.window_geometry(dialog)
    run.park_mouse()
    check_surfaces(run, "Winsock Connect", [
        ("\"Hostname or IP Address :\"", (dx + 2, dy + 6, 124, 18), SESSION_COLOUR),
        ("\"Port Number :\"", (dx + 2, dy + 28, 124, 18), SESSION_COLOUR),
        ("Cancel", (dx + 182, dy + 65, 73, 14), None),
    ], figures, problems)
    run.key("Escape")
    run.wait_window_gone("Winsock Connect")

    run.step("measure the About box's texts")
    run.menu("h", "a")
    about = run.wait_window("About")
    ax, ay, _, _ = run.window_geometry(about)
    run.park_mouse()
    check_surfaces(run, "About", [
        ("credits", (ax + 24, ay + 90, 300, 60), SESSION_COLOUR),
        ("Close", (ax + 126, ay + 214, 119, 16), None),
    ], figures, problems)
    run.key("Escape")
    run.wait_window_gone("About")

    log("[%s] surface / text / ink / background / contrast:" % run.name)
    for where, name, background, ink, ratio in figures:
        log("[%s]   %s | %s | %s | %s | %.2f" % (run.name, where, name, ink, background, ratio))
    if problems:
        raise StepFailed("hard to read under the %s palette: %s" % (scheme_name, "; ".join(problems)))


SCENARIOS = {
    "palette_" + name: (lambda name: lambda run: palette_contrast(run, name))(name) for name in SCHEMES
}
