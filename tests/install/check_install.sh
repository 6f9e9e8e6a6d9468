#!/usr/bin/env bash
# Installs the build into a fresh prefix and checks what lands where the
# XDG and AppStream conventions expect it.
#   check_install.sh BUILD_DIR
set -uo pipefail
build=$1
prefix=$(mktemp -d)/prefix\ with\ space
trap 'rm -rf "$(dirname "$prefix")"' EXIT
fail() { echo "FAILED: $*"; exit 1; }
id=jp.quorix.Quorix

cmake --install "$build" --prefix "$prefix" >/dev/null || fail "cmake --install failed"

[ -x "$prefix/bin/quorix" ] || fail "no executable bin/quorix"
# A run path such as $ORIGIN would let a root run load libraries from
# folders the user can write.
readelf -d "$prefix/bin/quorix" | grep -qE 'RUNPATH|RPATH' \
  && fail "the installed program carries a run path: $(readelf -d "$prefix/bin/quorix" | grep PATH)"

# GnuTLS comes with libquorix-crypto, loaded at the first authenticated
# attempt from where the install put it beside the program; English from
# its catalogue, found the same way.
readelf -d "$prefix/bin/quorix" | grep -q 'libgnutls' && fail "the program itself still needs GnuTLS at start-up"
crypto=$(find "$prefix/lib" -name libquorix-crypto.so -path '*/quorix/*' | head -n 1)
[ -n "$crypto" ] || fail "no lib/…/quorix/libquorix-crypto.so"
readelf -d "$crypto" | grep -q 'libgnutls' || fail "libquorix-crypto.so does not link GnuTLS"
[ -s "$prefix/share/quorix/translations/quorix_en.qm" ] || fail "no share/quorix/translations/quorix_en.qm"

desktop=$prefix/share/applications/$id.desktop
[ -f "$desktop" ] || fail "no share/applications/$id.desktop"
grep -qx "Exec=\"$prefix/bin/quorix\"" "$desktop" || fail "Exec does not name the installed program: $(grep ^Exec "$desktop")"
grep -q '^Name\[ja\]=.*[^ -~]' "$desktop" || fail "no Japanese name"
grep -q '^Comment\[ja\]=.*[^ -~]' "$desktop" || fail "no Japanese comment"
grep -qx "Icon=$id" "$desktop" || fail "the icon is not named $id"
for size in 32 48 64 128 256; do
  icon=$prefix/share/icons/hicolor/${size}x${size}/apps/$id.png
  [ -f "$icon" ] || fail "no $icon"
  file "$icon" | grep -q "$size x $size" || fail "the icon is not $size x $size: $(file "$icon")"
done
[ -f "$prefix/share/icons/hicolor/scalable/apps/$id.svg" ] || fail "no scalable icon"
metainfo=$prefix/share/metainfo/$id.metainfo.xml
[ -f "$metainfo" ] || fail "no share/metainfo/$id.metainfo.xml"
grep -q "<id>$id</id>" "$metainfo" || fail "the metainfo names another ID"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" \
  || fail "the metainfo launches another desktop entry"
for page in man1/quorix.1.gz ja/man1/quorix.1.gz; do
  gzip -t "$prefix/share/man/$page" || fail "no manual page share/man/$page"
done
# A missing validator is a failure, not a pass: tools/install-deps --test
# installs both.
command -v desktop-file-validate >/dev/null || fail "desktop-file-validate is not installed"
command -v appstreamcli >/dev/null || fail "appstreamcli is not installed"
desktop-file-validate "$desktop" || fail "desktop-file-validate rejects the entry"
. "$(dirname "$0")/../support/validate_metainfo.sh"
validate_metainfo "$metainfo" || fail "appstreamcli rejects the metainfo"
echo "1 passed, 0 failed"
