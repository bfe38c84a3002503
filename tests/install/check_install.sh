#!/usr/bin/env bash
# Usage: check_install.sh BUILD_DIR CMAKE CPACK "SIZE;SIZE;..." HARDENED(ON|OFF)
# Installs BUILD_DIR into a scratch prefix and checks the files a desktop needs
# (desktop-file-validate, appstreamcli), then builds the .deb into a scratch
# directory and checks its control data and contents, and that lintian finds no
# error and no warning in it. Nothing is installed into the system.
set -euo pipefail

build=$1
cmake=$2
cpack=$3
IFS=';' read -r -a sizes <<<"$4"
hardened=$5

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

for tool in desktop-file-validate appstreamcli lintian dpkg-deb dpkg-shlibdeps file readelf; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (scripts/deps.sh installs it)" >&2; exit 1; }
done
[ ${#sizes[@]} -gt 0 ] || { echo "FAIL: no icon sizes given" >&2; exit 1; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/tessalink-install.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix

echo "== cmake --install into $prefix"
"$cmake" --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1 || {
    cat "$scratch/install.log" >&2
    echo "FAIL: cmake --install failed (is the tessalink target built?)" >&2
    exit 1
}

exe=$prefix/bin/tessalink
if [ -x "$exe" ] && [ -f "$exe" ]; then
    file -b "$exe" | grep -q '^ELF .* executable' || fail "bin/tessalink is not an ELF executable: $(file -b "$exe")"
else
    fail "bin/tessalink is missing or not executable"
fi

desktop=$prefix/share/applications/tessalink.desktop
if [ -f "$desktop" ]; then
    # Its hints count too: two main categories put the program twice into a menu.
    if ! verdict=$(desktop-file-validate "$desktop" 2>&1) || [ -n "$verdict" ]; then
        fail "desktop-file-validate finds fault with tessalink.desktop: $verdict"
    fi
    # The entry must launch the installed program and show the installed icon.
    exec_cmd=$(sed -n 's/^Exec=//p' "$desktop")
    icon=$(sed -n 's/^Icon=//p' "$desktop")
    [ -x "$prefix/bin/${exec_cmd%% *}" ] || fail "Exec=$exec_cmd names no program in bin/"
    [ -f "$prefix/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "Icon=$icon names no installed icon"
    grep -qx 'Type=Application' "$desktop" || fail "tessalink.desktop is not Type=Application"
    grep -qx 'Terminal=false' "$desktop" || fail "tessalink.desktop does not say Terminal=false"
else
    fail "share/applications/tessalink.desktop is missing"
fi

for size in "${sizes[@]}"; do
    png=$prefix/share/icons/hicolor/${size}x${size}/apps/tessalink.png
    if [ -f "$png" ]; then
        file -b "$png" | grep -q "^PNG image data, $size x $size," || fail "$png is not a $size x $size PNG: $(file -b "$png")"
    else
        fail "hicolor ${size}x${size} icon is missing"
    fi
done
svg=$prefix/share/icons/hicolor/scalable/apps/tessalink.svg
if [ -f "$svg" ]; then
    file -b "$svg" | grep -qi 'SVG' || fail "scalable icon is not an SVG: $(file -b "$svg")"
else
    fail "scalable icon is missing"
fi

metainfo=$prefix/share/metainfo/invalid.tessalink.Tessalink.metainfo.xml
if [ -f "$metainfo" ]; then
    # Offline: the screenshot's and the home page's addresses are not fetched.
    appstreamcli validate --pedantic --no-net "$metainfo" || fail "appstreamcli rejects the metainfo file"
    for element in '<project_license>MIT</project_license>' '<metadata_license>MIT</metadata_license>' \
                   '<url type="homepage">' '<launchable type="desktop-id">tessalink.desktop</launchable>' \
                   '<screenshot type="default">' '<release version='; do
        grep -qF "$element" "$metainfo" || fail "the metainfo file lacks $element"
    done
else
    fail "share/metainfo/invalid.tessalink.Tessalink.metainfo.xml is missing"
fi

echo "== cpack -G DEB into $scratch/deb"
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/deb" >"$scratch/cpack.log" 2>&1 || {
    cat "$scratch/cpack.log" >&2
    echo "FAIL: cpack failed" >&2
    exit 1
}
debs=("$scratch"/deb/*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
    cat "$scratch/cpack.log" >&2
    echo "FAIL: cpack made ${#debs[@]} packages, expected one .deb" >&2
    exit 1
fi
deb=${debs[0]}
echo "built $(basename "$deb")"

dpkg-deb -f "$deb"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = tessalink ] || fail "Package is '$(field Package)'"
[ "$(field Section)" = net ] || fail "Section is '$(field Section)'"
[ "$(field Maintainer)" = "Tessalink developers <dev@tessalink.invalid>" ] || fail "Maintainer is '$(field Maintainer)'"
depends=$(field Depends)
# Debian renamed some libraries for the 64-bit time_t move (libqt6core6t64), so allow the suffix.
for lib in libqt6widgets6 libqt6network6 libqt6gui6 libqt6core6; do
    echo "$depends" | grep -Eq "(^|[ ,|])$lib(t64)?( |,|$)" || fail "Depends does not name $lib: $depends"
done

[ "$(field Recommends)" = qt6-wayland ] || fail "Recommends is '$(field Recommends)', expected qt6-wayland"
# The newest release the metainfo file names is the package's upstream version.
version=$(field Version)
release=$(grep -o '<release version="[^"]*"' "$metainfo" | head -n 1 | cut -d'"' -f2)
[ "$release" = "${version%-*}" ] || fail "the metainfo file's newest release is '$release', the package's version $version"

contents=$(dpkg-deb -c "$deb" | awk '{print $NF}')
expect=(./usr/bin/tessalink ./usr/share/applications/tessalink.desktop
        ./usr/share/icons/hicolor/scalable/apps/tessalink.svg
        ./usr/share/metainfo/invalid.tessalink.Tessalink.metainfo.xml
        ./usr/share/doc/tessalink/copyright ./usr/share/doc/tessalink/changelog.Debian.gz
        ./usr/share/doc/tessalink/README.md ./usr/share/man/man1/tessalink.1.gz)
for size in "${sizes[@]}"; do
    expect+=("./usr/share/icons/hicolor/${size}x${size}/apps/tessalink.png")
done
for path in "${expect[@]}"; do
    grep -qxF "$path" <<<"$contents" || fail "the .deb does not hold $path"
done

unpacked=$scratch/unpacked
dpkg-deb -x "$deb" "$unpacked"
grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
    "$unpacked/usr/share/doc/tessalink/copyright" || fail "the copyright file is not in Debian's machine-readable format"
for licence in 'License: Expat' 'License: BSD-2-clause' 'License: LGPL-3'; do
    grep -qx "$licence" "$unpacked/usr/share/doc/tessalink/copyright" || fail "the copyright file lacks '$licence'"
done
# The changelog's newest entry names the package's version.
newest=$(zcat "$unpacked/usr/share/doc/tessalink/changelog.Debian.gz" | sed -n 1p)
grep -qF "tessalink ($version)" <<<"$newest" ||
    fail "changelog.Debian.gz does not start with the entry for $version"

# Debian's hardening flags, seen in the packaged program: the stack protector's guard, read-only
# relocations bound at start (-z relro -z now).
if [ "$hardened" = ON ]; then
    packaged=$unpacked/usr/bin/tessalink
    grep -q '__stack_chk_fail' <<<"$(readelf -W --dyn-syms "$packaged")" || fail "the program has no stack protector"
    grep -q 'GNU_RELRO' <<<"$(readelf -l "$packaged")" || fail "the program has no read-only relocations (-z relro)"
    grep -Eq 'FLAGS.*BIND_NOW|FLAGS_1.*NOW' <<<"$(readelf -d "$packaged")" || fail "the program is not bound at start (-z now)"
else
    echo "the build is not hardened (a Debug or sanitizer build): no hardening checks"
fi

echo "== lintian"
# An error or a warning fails; the informational tags are printed for reading.
if ! lintian --display-info --fail-on error,warning "$deb" >"$scratch/lintian.log" 2>&1; then
    fail "lintian reports an error or a warning (below)"
fi
grep -v 'running with root privileges' "$scratch/lintian.log" || true

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "all install and package checks passed"
