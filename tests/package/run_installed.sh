#!/usr/bin/env bash
# Runs the installed /usr/bin/quorix as an ordinary user (nobody, with a home
# of its own) under Xvfb with openbox, and checks that the user's own list
# is written and changed in ~/.config/quorix while /usr/bin gains nothing.
# Called by check_package.sh inside a private network namespace with a
# private system bus.
set -uo pipefail
fail() { echo "FAILED: $*"; exit 1; }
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

click_design "$window" 53 420        # 追加
[ "$(wc -l <"$list")" -eq 9 ] || fail "追加 did not write ~/.config/quorix/sever.dat: $(cat -A "$list")"
echo "ok: 追加 writes the user's own list"

[ "$(ls -A /usr/bin)" = "$before" ] || fail "/usr/bin gained: $(comm -13 <(echo "$before") <(ls -A /usr/bin))"
echo "ok: /usr/bin gained no file"
