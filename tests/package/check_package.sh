#!/usr/bin/env bash
# The Debian package end to end, as CI runs it (as root): build it, check it
# with lintian, install it with apt (which must pull in what it depends on),
# run /usr/bin/quorix as an ordinary user, and purge it again.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
fail() { echo "FAILED: $*"; exit 1; }
[ "$(id -u)" -eq 0 ] || fail "installing a package needs root"
export QUORIX_ROOT=$root

package=$("$root/tools/package") || fail "tools/package failed"
echo "ok: built $(basename "$package") ($(stat -c %s "$package") bytes)"
lintian --fail-on error,warning "$package" || fail "lintian reports errors or warnings"
echo "ok: lintian reports no errors or warnings"

# Whatever an earlier install left goes first: a removed package whose
# configuration file was deleted keeps that deletion in dpkg's records, and
# the same version installed again would then lack /etc/xdg/quorix/sever.dat.
if dpkg-query -W -f='${Status}' quorix 2>/dev/null | grep -qv 'not-installed'; then
  DEBIAN_FRONTEND=noninteractive apt-get purge -y -q quorix >/dev/null || fail "purging an earlier quorix failed"
fi
DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$package" >/dev/null || fail "apt-get install failed"
[ -f /etc/xdg/quorix/sever.dat ] || fail "the package installed no /etc/xdg/quorix/sever.dat"
trap 'DEBIAN_FRONTEND=noninteractive apt-get purge -y -q quorix >/dev/null' EXIT
echo "ok: apt-get installed it: $(dpkg-query -W -f='${Depends}' quorix)"
desktop-file-validate /usr/share/applications/jp.quorix.Quorix.desktop || fail "desktop-file-validate"
# A session without XWayland shows the window through Qt's Wayland plugin,
# and docks tie the window to its launcher by its X11 class.
dpkg-query -W -f='${Recommends}' quorix | grep -qw qt6-wayland \
  || fail "the package does not recommend qt6-wayland: $(dpkg-query -W -f='${Recommends}' quorix)"
grep -qx 'StartupWMClass=quorix' /usr/share/applications/jp.quorix.Quorix.desktop \
  || fail "the desktop entry names no StartupWMClass=quorix"
echo "ok: the package recommends qt6-wayland, and the desktop entry names the window's class"
. "$root/tests/support/validate_metainfo.sh"
validate_metainfo /usr/share/metainfo/jp.quorix.Quorix.metainfo.xml || fail "appstreamcli validate"
man -w quorix >/dev/null && LANG=ja_JP.UTF-8 man -w -L ja quorix | grep -q '/ja/' \
  || fail "the manual pages are not found by man"
"$root/tests/package/check_man_pages.sh" || exit 1
dpkg-query --control-show quorix conffiles | grep -qx /etc/xdg/quorix/sever.dat \
  || fail "/etc/xdg/quorix/sever.dat is not a configuration file of the package"
[ "$(head -n 1 /etc/xdg/quorix/sever.dat)" = $'ntp.nict.jp\r' ] &&
  [ "$(tail -n 1 /etc/xdg/quorix/sever.dat)" = $'nts://time.cloudflare.com\r' ] &&
  [ "$(grep -c $'\r$' /etc/xdg/quorix/sever.dat)" -eq 8 ] \
  || fail "the administrator's list is not the one expected: $(cat -A /etc/xdg/quorix/sever.dat)"
echo "ok: /etc/xdg/quorix/sever.dat, a configuration file, starts with ntp.nict.jp and ends with nts://time.cloudflare.com"
dpkg-query --control-show quorix conffiles | grep -qx /etc/xdg/quorix/roughtime-servers \
  || fail "/etc/xdg/quorix/roughtime-servers is not a configuration file of the package"
[ "$(grep -cv '^#' /etc/xdg/quorix/roughtime-servers)" -eq 4 ] \
  || fail "the Roughtime list is not the one expected: $(cat /etc/xdg/quorix/roughtime-servers)"
echo "ok: /etc/xdg/quorix/roughtime-servers, a configuration file, lists 4 Roughtime servers"
dpkg-query --control-show quorix conffiles | grep -qx /etc/xdg/quorix/https-servers \
  || fail "/etc/xdg/quorix/https-servers is not a configuration file of the package"
[ "$(grep -c '^https://' /etc/xdg/quorix/https-servers)" -ge 3 ] \
  || fail "the HTTPS fallback list has fewer than three servers: $(cat /etc/xdg/quorix/https-servers)"
echo "ok: /etc/xdg/quorix/https-servers, a configuration file, lists the HTTPS fallback's servers"
[ -s /usr/share/quorix/translations/quorix_en.qm ] \
  || fail "the English catalogue /usr/share/quorix/translations/quorix_en.qm is not installed"
grep -qx '  <translation type="qt">quorix</translation>' /usr/share/metainfo/jp.quorix.Quorix.metainfo.xml \
  || fail "the AppStream file does not declare the translation"
echo "ok: the English catalogue is installed where the program looks, and AppStream declares it"
find /usr/lib -path '*/quorix/libquorix-crypto.so' | grep -q . \
  || fail "libquorix-crypto.so is not installed in a folder of the package's own under /usr/lib"
echo "ok: GnuTLS comes with /usr/lib/…/quorix/libquorix-crypto.so, loaded at the first authenticated attempt"

# The run: loopback only, an ordinary user, and DBUS_SYSTEM_BUS_ADDRESS on a
# private bus, never the machine's.
unshare -n "$root/tools/with-private-system-bus" --no-service \
  "$root/tests/package/run_installed.sh" || exit 1

DEBIAN_FRONTEND=noninteractive apt-get purge -y -q quorix >/dev/null || fail "apt-get purge failed"
trap - EXIT
[ ! -e /usr/bin/quorix ] || fail "/usr/bin/quorix is still there after apt-get purge"
# A removal keeps the configuration file; a purge leaves the machine as found.
[ ! -e /etc/xdg/quorix ] || fail "/etc/xdg/quorix is still there after apt-get purge"
echo "ok: apt-get purge removed it, its configuration file too"
