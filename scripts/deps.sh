#!/usr/bin/env bash
# Installs the Debian packages that are missing.
#   scripts/deps.sh          what building and running Tessalink need (scripts/run.sh)
#   scripts/deps.sh --test   that and what the tests need as well (scripts/test.sh)
set -euo pipefail

# Building and running.
packages=(
    build-essential cmake pkg-config liblz4-dev
    qt6-base-dev qt6-base-dev-tools libgl-dev
)

# The tests: peers, the X server and window manager of the end-to-end suite, the platform theme
# whose colour schemes the palette scenarios use, the accessibility bus a screen reader talks
# over, the sanitizer and fuzzing toolchain, the formatting check and the install
# check (the package's validators: desktop-file-validate, appstreamcli, lintian).
test_packages=(
    ncat socat python3 iproute2 util-linux
    xvfb xdotool xclip x11-utils x11-xserver-utils openbox qt6ct
    dbus-daemon at-spi2-core python3-dbus
    clang libclang-rt-dev llvm clang-format
    desktop-file-utils appstream lintian dpkg-dev file
)

case "${1:-}" in
    '') ;;
    --test) packages+=("${test_packages[@]}") ;;
    *) echo "usage: $0 [--test]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then
    sudo=(sudo)
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
