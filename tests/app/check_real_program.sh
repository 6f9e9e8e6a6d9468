#!/bin/sh
# quorix --check, the real program: without a display, it answers on the
# terminal with the plugin line and exit status, and calls nothing on the
# system bus (the stand-in time service logs every call). Run once without
# the right to set the clock, and once as an ordinary user.
#   check_real_program.sh QUORIX_BINARY SNTP_SERVER_BINARY
set -u
quorix=$1
server=$2
root=$(cd "$(dirname "$0")/../.." && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -n "${QUORIX_TIMEDATE_LOG:-}" ] || fail "run through tools/with-private-system-bus"

work=$(mktemp -d)
chmod 755 "$work"
server_pid=
trap '[ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
# The program and its translations as the build leaves them, in a folder
# that lists no server: the entry is given.
cp "$quorix" "$work/quorix"
"$server" 127.0.0.2 123 --ahead 0.2 1 >"$work/server.out" 2>&1 &
server_pid=$!
for _ in $(seq 50); do grep -q ready "$work/server.out" && break; sleep 0.1; done
grep -q ready "$work/server.out" || fail "the SNTP responder did not start: $(cat "$work/server.out")"
cp "$QUORIX_TIMEDATE_LOG" "$work/bus-before" 2>/dev/null || : >"$work/bus-before"

check() {
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM HOME="$work" LANG=en_US.UTF-8 "$@" \
    "$work/quorix" --check -w 0.1 127.0.0.2 >"$work/out" 2>"$work/err"
  echo $?
}
for how in "$root/tools/without-clock-right" "$root/tests/support/as_ordinary_user.sh"; do
  status=$(check "$how")
  line=$(cat "$work/out")
  [ "$status" -eq 1 ] || fail "$how: ended with $status: $line $(cat "$work/err")"
  printf '%s\n' "$line" | grep -Eqx 'CLOCK WARNING - offset \+0\.(19|20)[0-9] s ±0\.[0-9]{3} s, 1 of 1 answered, 1 agrees \(127\.0\.0\.2\) \| worst=0\.(19[0-9]*|2[0-9]*)s;0\.1;1;0 offset=0\.(19[0-9]*|2[0-9]*)s bound=0\.0[0-9]*s agreeing=1;;;0;1' ||
    fail "$how: said: $line"
  [ ! -s "$work/err" ] || fail "$how: said on standard error: $(cat "$work/err")"
done
# Without an entry, as an ordinary user with an empty home: nothing to
# take the first of, UNKNOWN, and nothing written anywhere (no
# ~/.config/quorix).
home=$(mktemp -d)
chmod 777 "$home"
env -u DISPLAY HOME="$home" LANG=C "$root/tests/support/as_ordinary_user.sh" "$work/quorix" --check >"$work/out" 2>&1
status=$?
[ "$status" -eq 3 ] || fail "without an entry: ended with $status: $(cat "$work/out")"
[ -z "$(ls -A "$home")" ] || fail "without an entry, wrote into the home: $(ls -A "$home")"
rm -rf "$home"
cp "$QUORIX_TIMEDATE_LOG" "$work/bus-after" 2>/dev/null || : >"$work/bus-after"
cmp -s "$work/bus-before" "$work/bus-after" || fail "the time service was called: $(cat "$work/bus-after")"
echo "ok: quorix --check answers without a display, as an ordinary user too, and calls nothing"
