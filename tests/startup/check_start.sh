#!/usr/bin/env bash
# Usage: check_start.sh TESSALINK
# Starts the real program without a display (nothing set, and a DISPLAY or WAYLAND_DISPLAY that
# names nothing): each time one line on stderr and status 1, no abort. Then with the offscreen
# platform named: the program starts and keeps running until it is ended.
set -uo pipefail

exe=$(realpath "$1")
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/tessalink-start.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# A display number nobody serves, and a Wayland socket name that does not exist.
free_display=:$((1000 + RANDOM % 8000))
while [ -e "/tmp/.X11-unix/X${free_display#:}" ]; do free_display=:$((1000 + RANDOM % 8000)); done
export XDG_RUNTIME_DIR=$scratch

# name | environment (besides no DISPLAY, WAYLAND_DISPLAY, QT_QPA_PLATFORM) | the line on stderr
cases=(
    "nothing set||tessalink: needs a graphical session (X11 or Wayland): neither DISPLAY nor WAYLAND_DISPLAY is set"
    "empty variables|DISPLAY= WAYLAND_DISPLAY=|tessalink: needs a graphical session (X11 or Wayland): neither DISPLAY nor WAYLAND_DISPLAY is set"
    "DISPLAY names no server|DISPLAY=$free_display|tessalink: cannot open the graphical session (X11 or Wayland) that DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM names"
    "WAYLAND_DISPLAY names no socket|WAYLAND_DISPLAY=tessalink-none|tessalink: cannot open the graphical session (X11 or Wayland) that DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM names"
)
for c in "${cases[@]}"; do
    before=$failures
    IFS='|' read -r name vars expected <<<"$c"
    read -r -a assignments <<<"$vars"
    ( ulimit -c 0; cd "$scratch" && exec env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
        "${assignments[@]}" timeout 20 "$exe" ) >"$scratch/out" 2>"$scratch/err"
    status=$?
    [ "$status" -eq 1 ] || fail "$name: status $status, expected 1 (134 is an abort)"
    [ -s "$scratch/out" ] && fail "$name: wrote to stdout: $(cat "$scratch/out")"
    last=$(tail -n 1 "$scratch/err")
    [ "$last" = "$expected" ] || fail "$name: stderr ends with '$last', expected '$expected'"
    if [ "$name" = "nothing set" ] || [ "$name" = "empty variables" ]; then
        [ "$(wc -l <"$scratch/err")" -eq 1 ] || fail "$name: stderr holds more than one line: $(cat "$scratch/err")"
    fi
    grep -q "Reinstalling" "$scratch/err" && fail "$name: stderr still gives Qt's advice to reinstall"
    [ "$failures" -eq "$before" ] && echo "ok: $name"
done

# A named platform is Qt's to open: offscreen starts the frame and the program runs on.
env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen "$exe" >"$scratch/out" 2>"$scratch/err" &
pid=$!
sleep 2
if kill -0 "$pid" 2>/dev/null; then
    kill "$pid"
    wait "$pid" 2>/dev/null
    echo "ok: QT_QPA_PLATFORM=offscreen starts"
else
    wait "$pid"
    fail "QT_QPA_PLATFORM=offscreen: the program ended with status $? before it was ended: $(cat "$scratch/err")"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "all start-up checks passed"
