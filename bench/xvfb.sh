#!/usr/bin/env bash
# Runs a benchmark's windows on a real X server, as a person gets them: a virtual one (Xvfb,
# -noreset) under a window manager (openbox), both started here and stopped at the end, whatever
# the benchmark's end. Every wait is bounded.
# Usage: bench/xvfb.sh COMMAND [ARGS...]   e.g. bench/xvfb.sh build/bench/flood/bench_floods
#        XVFB_SCREEN=1920x1080x24 sets the screen (default); BENCH_TIMEOUT=seconds bounds the run
#        (default 1800)
set -euo pipefail
screen="${XVFB_SCREEN:-1920x1080x24}"
limit="${BENCH_TIMEOUT:-1800}"
display=""
for n in $(seq 90 120); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
        display=":$n"
        break
    fi
done
[ -n "$display" ] || { echo "xvfb.sh: no free display" >&2; exit 1; }
runtime="$(mktemp -d)"
Xvfb "$display" -noreset -screen 0 "$screen" -nolisten tcp >"$runtime/xvfb.log" 2>&1 &
xvfb=$!
wm=""
cleanup() {
    [ -n "$wm" ] && kill "$wm" 2>/dev/null || true
    kill "$xvfb" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$runtime"
}
trap cleanup EXIT
for _ in $(seq 100); do
    [ -e "/tmp/.X11-unix/X${display#:}" ] && break
    sleep 0.1
done
[ -e "/tmp/.X11-unix/X${display#:}" ] || { echo "xvfb.sh: Xvfb did not start" >&2; exit 1; }
export DISPLAY="$display" QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$runtime"
openbox >"$runtime/openbox.log" 2>&1 &
wm=$!
sleep 1
timeout "$limit" "$@"
