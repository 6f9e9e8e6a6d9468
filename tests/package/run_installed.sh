#!/usr/bin/env bash
# Runs the installed /usr/bin/quorix as an ordinary user (nobody, with a home
# of its own) under Xvfb with openbox, and checks that the user's own list
# is written and changed in ~/.config/quorix while /usr/bin gains nothing;
# then as root, who may write /usr/bin, and checks that root's list too is
# its own, started from the administrator's list in /etc/xdg, and that
# nothing under /usr changed.
# Called by check_package.sh inside a private network namespace with a
# private system bus.
set -uo pipefail
fail() { echo "FAILED: $*"; exit 1; }
# The administrator's list it writes goes to an /etc/xdg of a mount
# namespace of its own, so that a run killed half-way leaves nothing in the
# machine's.
if [ -z "${QUORIX_OWN_ETC_XDG:-}" ]; then
  [ -d /etc/xdg ] || mkdir /etc/xdg
  exec env QUORIX_OWN_ETC_XDG=1 unshare -m --propagation private \
    sh -c 'mount -t tmpfs -o mode=755 tmpfs /etc/xdg && exec "$@"' sh "$0" "$@"
fi
[ -n "${DBUS_SYSTEM_BUS_ADDRESS:-}" ] || fail "no private system bus"
ip link set lo up

work=$(mktemp -d)
chmod 755 "$work"
trap 'kill $(jobs -p) 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
home=$work/home
runtime=$work/runtime
mkdir -p "$home" "$runtime"
chown 65534:65534 "$home" "$runtime"
chmod 700 "$runtime"

. "$QUORIX_ROOT/tools/x-session.sh"
start_x_session 700 "$work/xvfb.log" || fail "Xvfb did not start"

before=$(ls -A /usr/bin)
setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all --bounding-set=-sys_time \
  env -i HOME="$home" XDG_RUNTIME_DIR="$runtime" DISPLAY="$DISPLAY" LANG=C.UTF-8 \
  DBUS_SYSTEM_BUS_ADDRESS="$DBUS_SYSTEM_BUS_ADDRESS" /usr/bin/quorix >"$work/quorix.out" 2>&1 &
window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Quorix ver 1\.00$' | head -n 1)
[ -n "$window" ] || fail "no window: $(cat "$work/quorix.out")"
echo "ok: /usr/bin/quorix shows its window to an ordinary user"

list=$home/.config/quorix/sever.dat
for _ in $(seq 50); do [ -f "$list" ] && break; sleep 0.1; done
[ -f "$list" ] || fail "no ~/.config/quorix/sever.dat: $(cat "$work/quorix.out")"
[ "$(wc -l <"$list")" -eq 8 ] && [ "$(grep -c $'\r$' "$list")" -eq 8 ] \
  || fail "~/.config/quorix/sever.dat does not hold eight entries: $(cat -A "$list")"
[ "$(stat -c %U "$list")" = nobody ] || fail "the list belongs to $(stat -c %U "$list")"
echo "ok: ~/.config/quorix/sever.dat holds the eight defaults"

# An entry the list does not hold yet: one it holds would only be selected.
click_design "$window" 100 382       # the entry field
xdotool key ctrl+a
xdotool type --delay 20 'ntp.example.test'
click_design "$window" 53 420        # 追加
[ "$(wc -l <"$list")" -eq 9 ] || fail "追加 did not write ~/.config/quorix/sever.dat: $(cat -A "$list")"
grep -q '^ntp.example.test' "$list" || fail "追加 did not add the entry typed: $(cat -A "$list")"
echo "ok: 追加 writes the user's own list"

# The first authenticated attempt loads libquorix-crypto from where the
# package put it: a key exchange with a port where nothing listens fails
# for that, not for a library that is missing.
click_design "$window" 100 382       # the entry field
xdotool key ctrl+a
xdotool type --delay 20 'nts://127.0.0.1:9'
click_design "$window" 389 52        # 補正
for _ in $(seq 30); do
  printf 'quorix-sentinel' | xclip -i -selection clipboard >/dev/null 2>&1
  click_design "$window" 200 230     # the log
  xdotool key ctrl+a ctrl+c
  log=$(timeout 5 xclip -o -selection clipboard 2>/dev/null)
  grep -q '^原因:' <<<"$log" && break
  sleep 0.2
done
grep -qx '原因: 鍵交換のサーバ 127.0.0.1 のポート 9 に接続できません' <<<"$log" \
  || fail "an nts:// attempt did not reach the key exchange: $log"
echo "ok: the first nts:// attempt loads GnuTLS from the package's libquorix-crypto"

[ "$(ls -A /usr/bin)" = "$before" ] || fail "/usr/bin gained: $(comm -13 <(echo "$before") <(ls -A /usr/bin))"
echo "ok: /usr/bin gained no file"

# Root, as `sudo quorix` runs it: without the right to set the clock here,
# so that nothing reaches this machine's clock.
[ ! -e /etc/xdg/quorix ] || fail "/etc/xdg/quorix is there already"
mkdir -p /etc/xdg/quorix
printf '127.0.0.9\r\nntp.example\r\n' >/etc/xdg/quorix/sever.dat
root_home=$work/root-home
mkdir -m 700 "$root_home"
touch "$work/before-root-run"
sleep 1
setpriv --inh-caps=-sys_time --bounding-set=-sys_time \
  env -i HOME="$root_home" XDG_RUNTIME_DIR="$runtime" DISPLAY="$DISPLAY" LANG=C.UTF-8 \
  DBUS_SYSTEM_BUS_ADDRESS="$DBUS_SYSTEM_BUS_ADDRESS" /usr/bin/quorix >"$work/root.out" 2>&1 &
root_list=$root_home/.config/quorix/sever.dat
for _ in $(seq 100); do [ -f "$root_list" ] && break; sleep 0.1; done
[ -f "$root_list" ] || fail "root has no ~/.config/quorix/sever.dat: $(cat "$work/root.out")"
[ "$(cat "$root_list")" = "$(cat /etc/xdg/quorix/sever.dat)" ] \
  || fail "root's list is not the administrator's: $(cat -A "$root_list")"
echo "ok: root's own list starts from /etc/xdg/quorix/sever.dat"
changed=$(find /usr -xdev -newer "$work/before-root-run" 2>/dev/null)
[ -z "$changed" ] || fail "a run as root changed under /usr: $changed"
[ ! -e /usr/bin/sever.dat ] || fail "a run as root wrote /usr/bin/sever.dat"
echo "ok: a run as root changes nothing under /usr"
