#!/usr/bin/env bash
# The ways out of the real program while it has paused the system's
# automatic synchronisation: SIGHUP (the terminal closed), SIGTERM (a
# logout, kill) and SIGINT (Ctrl+C) at each stage of a step — the question
# open, the pause requested, the step waiting for its password, the step
# done — must leave automatic synchronisation on, as the close box does;
# SIGKILL in the middle of a pause is mended by the next start. The stages
# are read from the program's own trace (QUORIX_TRACE_FILE), not guessed by
# time. A real X server with a window manager; a stand-in for the time
# service on a bus of its own, behaving as systemd-timedated does; a
# private network namespace; the right to set the clock dropped.
#
#   signals_e2e.sh QUORIX_BINARY SNTP_SERVER_BINARY
#
# Exit status 77 (skipped) where no namespace or X server can be had.
set -uo pipefail

quorix=$1
server=$2
root=$(cd "$(dirname "$0")/../.." && pwd)
export LC_ALL=C.UTF-8
skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*"; exit 1; }

if [ -z "${QUORIX_E2E_INSIDE:-}" ]; then
  unshare -n true 2>/dev/null || skip "cannot make a private network namespace (unshare -n)"
  exec env QUORIX_E2E_INSIDE=1 unshare -n "$root/tools/with-private-system-bus" "$0" "$@"
fi
[ -n "${DBUS_SYSTEM_BUS_ADDRESS:-}" ] || fail "no private system bus"
for tool in Xvfb openbox xdotool dbus-send setpriv ip; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
ip link set lo up || skip "cannot bring loopback up in the namespace"

work=$(mktemp -d)
cleanup() {
  kill $(jobs -p) 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
. "$root/tools/x-session.sh"
start_x_session 500 "$work/xvfb.log" || skip "Xvfb did not start: $(cat "$work/xvfb.log")"

# A server 125 s ahead: the step must be asked about.
"$server" 127.0.0.4 123 --ahead 125 0 >"$work/server.out" 2>&1 &
for _ in $(seq 50); do grep -q ready "$work/server.out" && break; sleep 0.1; done
grep -q ready "$work/server.out" || fail "the SNTP responder did not start: $(cat "$work/server.out")"

timedate() {  # METHOD ARGUMENTS...
  dbus-send --system --print-reply --dest=org.freedesktop.timedate1 /org/freedesktop/timedate1 "$@"
}
add_method() {  # NAME SIGNATURE CODE
  timedate org.freedesktop.DBus.Mock.AddMethod string:org.freedesktop.timedate1 "string:$1" \
    "string:$2" string: "string:$3" >/dev/null || fail "could not change $1"
}
ntp() {
  timedate org.freedesktop.DBus.Properties.Get string:org.freedesktop.timedate1 string:NTP |
    sed -n 's/.*boolean //p'
}
service_calls() {  # each call once, refused or not, after line $1 of the log
  tail -n +"$(($1 + 1))" "$QUORIX_TIMEDATE_LOG" | grep -v '^[0-9.]* [A-Za-z]* raised: ' |
    sed -n 's/^[0-9.]* \(SetNTP [A-Za-z]*\|SetTime\) .*/\1/p' | tr '\n' ' '
}
# The service as systemd-timedated behaves, the pause's answer or the step
# taking as long as given (a password dialog): SetNTP(false) answers before
# its NTP unit has stopped, and SetTime is refused while it runs.
behave() {  # PAUSE_SECONDS STEP_SECONDS
  # A later SetNTP(true) wins over an earlier false still settling.
  add_method SetNTP bb "from gi.repository import GLib
self.calls = getattr(self, 'calls', 0) + 1
if args[0]:
    self.Set('org.freedesktop.timedate1', 'NTP', True)
else:
    time.sleep($1)
    GLib.timeout_add(300, lambda s=self, c=self.calls: c == s.calls and s.Set('org.freedesktop.timedate1', 'NTP', False) or False)"
  add_method SetTime xbb "if self.Get('org.freedesktop.timedate1', 'NTP'):
    raise dbus.exceptions.DBusException('Automatic time synchronization is enabled', name='org.freedesktop.timedate1.AutomaticTimeSyncEnabled')
time.sleep($2)"
  timedate org.freedesktop.DBus.Properties.Set string:org.freedesktop.timedate1 string:NTP variant:boolean:true \
    >/dev/null
  # Not synchronised by the system's own servers: はい is the default.
  timedate org.freedesktop.DBus.Properties.Set string:org.freedesktop.timedate1 string:NTPSynchronized \
    variant:boolean:false >/dev/null
}

# Waits for EVENT in the program's trace; false after SECONDS.
await_trace() {  # EVENT SECONDS
  for _ in $(seq $(($2 * 20))); do
    grep -q " $1\$" "$trace" && return 0
    sleep 0.05
  done
  return 1
}

# Starts a copy of the program whose list starts with the server ahead, and
# presses 補正; sets app.
start_and_correct() {  # NAME
  mkdir -p "$work/$1"
  cp "$quorix" "$work/$1/quorix"
  printf '127.0.0.4\r\n' >"$work/$1/sever.dat"
  trace=$work/$1.trace
  (cd "$work/$1" && exec env TZ=JST-9 XDG_STATE_HOME="$work/state" QUORIX_TRACE_FILE="$trace" \
    "$root/tools/without-clock-right" ./quorix >"$work/$1.out" 2>&1) &
  app=$!
  window=$(timeout 20 xdotool search --sync --all --onlyvisible --pid "$app" --name '^Quorix ver 1\.00$' | head -n 1)
  [ -n "$window" ] || fail "$1: no window"
  sleep 0.5
  # 補正 has the focus at the start? Not necessarily: the keyboard goes there.
  xdotool windowactivate --sync "$window"
  local WINDOW X Y WIDTH HEIGHT SCREEN
  eval "$(xdotool getwindowgeometry --shell "$window")"
  xdotool mousemove --window "$window" $((389 * WIDTH / 448)) $((52 * HEIGHT / 442)) click 1
}
answer_yes() {
  local question
  question=$(timeout 10 xdotool search --sync --onlyvisible --name '^時刻の補正$' | head -n 1)
  [ -n "$question" ] || fail "$1: no question"
  xdotool windowactivate --sync "$question" key Return
}

# stage: the event after which the signal comes, and the calls expected.
declare -A after_event=([question]=question-open [pause]=pause-requested [step]=step-requested
                        [done]=resume-answered)
declare -A expected=([question]="SetTime " [pause]="SetTime SetNTP False SetNTP True "
                     [step]="SetTime SetNTP False SetTime SetNTP True "
                     [done]="SetTime SetNTP False SetTime SetNTP True ")
for stage in question pause step done; do
  for signal in HUP TERM INT; do
    case $stage in
      pause) behave 2 0 ;;
      step) behave 0 2 ;;
      *) behave 0 0 ;;
    esac
    name="$stage-$signal"
    lines=$(wc -l <"$QUORIX_TIMEDATE_LOG")
    start_and_correct "$name"
    await_trace question-open 15 || fail "$name: the question did not open: $(cat "$trace" "$work/$name.out")"
    [ "$stage" = question ] || answer_yes "$name"
    await_trace "${after_event[$stage]}" 15 || fail "$name: no ${after_event[$stage]}: $(cat "$trace")"
    kill "-$signal" "$app"
    for _ in $(seq 300); do kill -0 "$app" 2>/dev/null || break; sleep 0.05; done
    kill -0 "$app" 2>/dev/null && fail "$name: the program still runs 15 s after SIG$signal"
    wait "$app"
    status=$?
    [ "$status" -eq 0 ] || fail "$name: the program ended with status $status: $(cat "$work/$name.out")"
    sleep 0.5                        # what the service still settles
    [ "$(ntp)" = true ] || fail "$name: automatic synchronisation left off: $(service_calls "$lines")"
    [ "$(service_calls "$lines")" = "${expected[$stage]}" ] \
      || fail "$name: the calls were: $(service_calls "$lines")"
    [ -z "$(ls -A "$work/state/quorix" 2>/dev/null)" ] || fail "$name: a pause marker was left: $(ls "$work/state/quorix")"
    echo "ok: SIG$signal with the $stage stage reached ends the program and leaves automatic synchronisation on"
  done
done

# SIGTERM while the pause's password is asked and nobody types it: the real
# service answers NoReply when its own wait for the authorisation ends
# (25 s; 3 s here), with automatic synchronisation still on. The program
# reads that, calls nothing more, leaves no marker, and ends within one
# such wait of the signal; the next start, after the user has turned
# automatic synchronisation off themselves, changes nothing.
add_method SetNTP bb "if args[0]:
    self.Set('org.freedesktop.timedate1', 'NTP', True)
else:
    time.sleep(3)
    raise dbus.exceptions.DBusException('Remote peer disconnected', name='org.freedesktop.DBus.Error.NoReply')"
lines=$(wc -l <"$QUORIX_TIMEDATE_LOG")
start_and_correct unanswered
await_trace question-open 15 || fail "unanswered: the question did not open"
answer_yes unanswered
await_trace pause-requested 15 || fail "unanswered: no pause-requested: $(cat "$trace")"
signalled=$(date +%s%N)
kill -TERM "$app"
for _ in $(seq 300); do kill -0 "$app" 2>/dev/null || break; sleep 0.05; done
took=$((($(date +%s%N) - signalled) / 1000000))
kill -0 "$app" 2>/dev/null && fail "unanswered: the program still runs 15 s after SIGTERM"
wait "$app"
[ "$took" -lt 5500 ] || fail "unanswered: the program took $took ms to end after SIGTERM, beyond the service's one wait of 3 s"
[ "$(ntp)" = true ] || fail "unanswered: automatic synchronisation is off"
[ "$(service_calls "$lines")" = "SetTime SetNTP False " ] || fail "unanswered: the calls were: $(service_calls "$lines")"
[ -z "$(ls -A "$work/state/quorix" 2>/dev/null)" ] || fail "unanswered: a pause marker was left"
grep -q ' pause-not-taken$' "$trace" || fail "unanswered: the program did not read the pause as not taken: $(cat "$trace")"
echo "ok: SIGTERM while the pause's password is asked ends the program in $took ms, calling nothing more"
timedate org.freedesktop.DBus.Properties.Set string:org.freedesktop.timedate1 string:NTP variant:boolean:false >/dev/null
lines=$(wc -l <"$QUORIX_TIMEDATE_LOG")
mkdir -p "$work/user-off"
cp "$quorix" "$work/user-off/quorix"
(cd "$work/user-off" && exec env XDG_STATE_HOME="$work/state" "$root/tools/without-clock-right" ./quorix \
  >"$work/user-off.out" 2>&1) &
app=$!
timeout 20 xdotool search --sync --all --onlyvisible --pid "$app" --name '^Quorix ver 1\.00$' >/dev/null \
  || fail "user-off: no window"
sleep 2                              # the start's look for unfinished pauses
[ "$(ntp)" = false ] || fail "the next start turned on what the user had turned off"
[ -z "$(service_calls "$lines")" ] || fail "the next start called: $(service_calls "$lines")"
kill -TERM "$app"
wait "$app"
echo "ok: the next start leaves automatic synchronisation off as the user left it"

# SIGKILL in the middle of the step: no program can see it, so the pause's
# marker stays, automatic synchronisation stays off, and the next start
# turns it back on and says so.
behave 0 2
start_and_correct killed
await_trace question-open 15 || fail "killed: the question did not open"
answer_yes killed
await_trace step-requested 15 || fail "killed: no step-requested: $(cat "$trace")"
kill -KILL "$app"
wait "$app" 2>/dev/null
sleep 3                              # the step's answer and the 300 ms of the service
[ "$(ntp)" = false ] || fail "SIGKILL: automatic synchronisation is on without being mended"
[ -n "$(ls -A "$work/state/quorix" 2>/dev/null)" ] || fail "SIGKILL: no pause marker was left"
lines=$(wc -l <"$QUORIX_TIMEDATE_LOG")
mkdir -p "$work/restarted"
cp "$quorix" "$work/restarted/quorix"
trace=$work/restarted.trace
(cd "$work/restarted" && exec env XDG_STATE_HOME="$work/state" QUORIX_TRACE_FILE="$trace" \
  "$root/tools/without-clock-right" ./quorix >"$work/restarted.out" 2>&1) &
app=$!
await_trace pause-mended 20 || fail "the next start did not mend the pause: $(cat "$trace")"
[ "$(ntp)" = true ] || fail "the next start left automatic synchronisation off"
[ "$(service_calls "$lines")" = "SetNTP True " ] || fail "the next start called: $(service_calls "$lines")"
[ -z "$(ls -A "$work/state/quorix" 2>/dev/null)" ] || fail "the mended marker was left"
kill -TERM "$app"
wait "$app"
echo "ok: after SIGKILL in the middle of a pause, the next start turns automatic synchronisation back on"
