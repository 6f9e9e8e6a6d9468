#!/usr/bin/env bash
# The real program under a screen reader's eyes: a session bus with the
# accessibility bus (at-spi2-core), Xvfb with openbox, a loopback SNTP
# server, the clock set through a stand-in for the time service on a
# private system bus, tests/e2e/screen_reader.py reading the program over
# AT-SPI as Orca does, and Orca itself, whose debug log shows what it says.
#   screen_reader_e2e.sh QUORIX_BINARY SNTP_SERVER_BINARY
# Exit status 77 (skipped) where no namespace can be had.
set -uo pipefail
quorix=$1
server=$2
root=$(cd "$(dirname "$0")/../.." && pwd)
skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*"; exit 1; }

if [ -z "${QUORIX_READER_INSIDE:-}" ]; then
  unshare -n true 2>/dev/null || skip "cannot make a private network namespace (unshare -n)"
  exec env QUORIX_READER_INSIDE=1 unshare -n "$root/tools/with-private-system-bus" \
    dbus-run-session -- "$0" "$@"
fi
[ -n "${DBUS_SYSTEM_BUS_ADDRESS:-}" ] || fail "no private system bus"
for tool in Xvfb openbox xdotool ip orca; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
[ -x /usr/libexec/at-spi-bus-launcher ] || skip "at-spi2-core is not installed"
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || skip "python3-pyatspi is not installed"
ip link set lo up || skip "cannot bring loopback up in the namespace"

work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
. "$root/tools/x-session.sh"
start_x_session 400 "$work/xvfb.log" || skip "Xvfb did not start"

# The accessibility bus, as a desktop session starts it; and accessibility
# on, as when a screen reader runs.
/usr/libexec/at-spi-bus-launcher --launch-immediately >"$work/at-spi.log" 2>&1 &
for _ in $(seq 50); do
  dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress \
    >/dev/null 2>&1 && break
  sleep 0.1
done
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1 NO_AT_BRIDGE=0
a11y_bus=$(dbus-send --session --print-reply=literal --dest=org.a11y.Bus /org/a11y/bus \
  org.a11y.Bus.GetAddress | tr -d ' ')

# Orca with no speech server (none is started, none may be spawned): what
# it would say is in its debug log all the same. Its settings go to a home
# of the test's own. It runs in a process namespace of its own: at start it
# looks for every other Orca of this user, to give way to it or, told to
# replace it, to kill it; the screen reader of whoever runs the tests is
# none of this test's business.
mkdir "$work/home"
HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share \
  SPEECHD_CMD=/bin/false unshare --pid --fork --mount-proc --kill-child \
  orca --debug-file="$work/orca.debug" >"$work/orca.out" 2>&1 &
namespace_pid=$!
orca_pid=
for _ in $(seq 50); do
  orca_pid=$(pgrep -P "$namespace_pid") && break
  sleep 0.1
done
[ -n "$orca_pid" ] || skip "cannot give Orca a process namespace (unshare --pid): $(cat "$work/orca.out")"
# It listens once its events are registered with the accessibility bus;
# what comes after that waits for it in the queue. Both of the means the
# outcome goes out by are registered in one burst: the burst is over when
# the list has held still for a second.
registered_events() {
  dbus-send --bus="$a11y_bus" --print-reply --dest=org.a11y.atspi.Registry /org/a11y/atspi/registry \
    org.a11y.atspi.Registry.GetRegisteredEvents 2>/dev/null | grep -o 'string "[^"]*"' | sort
}
previous= still=0
for _ in $(seq 200); do
  now=$(registered_events)
  if grep -qiE 'object:state-?changed:showing' <<<"$now" && [ "$now" = "$previous" ]; then
    still=$((still + 1))
    [ "$still" -ge 4 ] && break
  else
    still=0
  fi
  previous=$now
  sleep 0.25
done
[ "$still" -ge 4 ] || fail "Orca did not register its events: $(cat "$work/orca.out")"

# Three seconds ahead: a step made without a question.
"$server" 127.0.0.2 123 --ahead 3 0 >"$work/server.out" 2>&1 &
for _ in $(seq 50); do grep -q ready "$work/server.out" && break; sleep 0.1; done

mkdir "$work/app"
cp "$quorix" "$work/app/quorix"
(cd "$work/app" && exec env TZ=JST-9 "$root/tools/without-clock-right" ./quorix >"$work/app.out" 2>&1) &
timeout 20 xdotool search --sync --onlyvisible --name '^Quorix ver 1\.00$' >/dev/null ||
  fail "no window: $(cat "$work/app.out")"

outcome=NTPサーバの時刻に同期しました
/usr/bin/python3 "$root/tests/e2e/screen_reader.py" 127.0.0.2 "$outcome。時計は今 ±[0-9]+\\.[0-9]{3} 秒以内で正確です" ||
  fail "$(cat "$work/app.out")"

# Orca writes its log out as it ends; it has spoken within milliseconds of
# the event, two seconds are to spare for a loaded machine.
sleep 2
kill -TERM "$orca_pid"
for _ in $(seq 100); do kill -0 "$orca_pid" 2>/dev/null || break; sleep 0.1; done
said=$(grep -o "SPEECH OUTPUT: '[^']*'" "$work/orca.debug")
[ "$(grep -c -F "$outcome" <<<"$said")" = 1 ] ||
  fail "Orca did not say the outcome once; it said: $said"
echo "ok: Orca said: $(grep -F "$outcome" <<<"$said")"
# The time ticking twice a second is not said, nor the log's lines.
! grep -E '[0-9]{2}:[0-9]{2}:[0-9]{2}' <<<"$said" || fail "Orca said a time"
echo "1 passed, 0 failed"
