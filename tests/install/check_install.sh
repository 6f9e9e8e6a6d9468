#!/usr/bin/env bash
# Installs the build into a fresh prefix and checks what lands where the
# XDG conventions expect it.
#   check_install.sh BUILD_DIR
set -uo pipefail
build=$1
prefix=$(mktemp -d)/prefix\ with\ space
trap 'rm -rf "$(dirname "$prefix")"' EXIT
fail() { echo "FAILED: $*"; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null || fail "cmake --install failed"

[ -x "$prefix/bin/quorix" ] || fail "no executable bin/quorix"
desktop=$prefix/share/applications/quorix.desktop
[ -f "$desktop" ] || fail "no share/applications/quorix.desktop"
grep -qx "Exec=\"$prefix/bin/quorix\"" "$desktop" || fail "Exec does not name the installed program: $(grep ^Exec "$desktop")"
grep -q '^Name\[ja\]=.*[^ -~]' "$desktop" || fail "no Japanese name"
grep -q '^Comment\[ja\]=.*[^ -~]' "$desktop" || fail "no Japanese comment"
grep -qx 'Icon=quorix' "$desktop" || fail "the icon is not named quorix"
icon=$prefix/share/icons/hicolor/32x32/apps/quorix.png
[ -f "$icon" ] || fail "no share/icons/hicolor/32x32/apps/quorix.png"
file "$icon" | grep -q '32 x 32' || fail "the icon is not 32 x 32: $(file "$icon")"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$desktop" || fail "desktop-file-validate rejects the entry"
fi
echo "1 passed, 0 failed"
