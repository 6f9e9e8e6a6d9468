#!/usr/bin/env bash
# Drives the real quorix program as a person would: a real X server (Xvfb)
# with a window manager, keys and clicks from xdotool, the log read back
# through the clipboard. Runs in a private network namespace where only
# loopback exists, with the right to set the clock dropped.
#
#   quorix_e2e.sh QUORIX_BINARY SNTP_SERVER_BINARY WM_PING_BINARY NTP_SERVERS_DIR
#
# Exit status 77 (skipped) where no namespace or X server can be had.
set -uo pipefail

quorix=$1
server=$2
wm_ping=$3
ntp_servers=$4
root=$(cd "$(dirname "$0")/../.." && pwd)
# xdotool matches window names through the locale's character set; the
# help window's name is not ASCII.
export LC_ALL=C.UTF-8
skip() { echo "SKIPPED: $*"; exit 77; }
fail() {
  echo "FAILED: $*"
  # A picture of the screen at the failure, when asked for.
  [ -n "${QUORIX_E2E_FAILURE_SHOT:-}" ] && import -window root "$QUORIX_E2E_FAILURE_SHOT" 2>/dev/null
  exit 1
}

if [ -z "${QUORIX_E2E_INSIDE:-}" ]; then
  unshare -n true 2>/dev/null || skip "cannot make a private network namespace (unshare -n)"
  unshare -m true 2>/dev/null || skip "cannot make a private mount namespace (unshare -m)"
  # Without the right to set the clock the program asks the system's time
  # service: a stand-in on a bus of its own, never the machine's. The mount
  # namespace lets the test give the resolver a resolv.conf of its own.
  exec env QUORIX_E2E_INSIDE=1 unshare -nm "$(dirname "$0")/../../tools/with-private-system-bus" \
    "$0" "$@"
fi
[ -n "${DBUS_SYSTEM_BUS_ADDRESS:-}" ] || fail "no private system bus"

for tool in Xvfb openbox xdotool xclip xprop xwininfo setpriv ip import compare dbus-send mount python3; do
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
# Real NTS servers beside the window (jobs of this shell, ended with it).
. "$root/tests/support/nts_servers.sh"
start_nts_servers "$work" "$ntp_servers" >"$work/nts.out" 2>&1 || skip "no NTS servers: $(cat "$work/nts.out")"

. "$(dirname "$0")/../../tools/x-session.sh"
start_x_session 200 "$work/xvfb.log" || skip "Xvfb did not start: $(cat "$work/xvfb.log")"

# Three seconds ahead of this machine: a step made without a question.
"$server" 127.0.0.2 123 --ahead 3 0 >"$work/server.out" 2>&1 &
# The server's time line, as the log writes it: this year's, and its
# measurement three seconds on.
server_line='^NTPサーバ時刻 [A-Z][a-z][a-z] [A-Z][a-z][a-z] [0-9][0-9] ..:..:.. '"$(date +%Y)"'$'
three_seconds='^時刻のずれ +[23]\.[0-9]\{3\} 秒'

for _ in $(seq 50); do grep -q ready "$work/server.out" && break; sleep 0.1; done
grep -q ready "$work/server.out" || fail "the SNTP responder did not start: $(cat "$work/server.out")"

# Starts a copy of the program in a folder of its own on the current
# display, without the right to set the clock; sets app and window.
start_quorix() {  # NAME [VARIABLE=VALUE...]
  mkdir "$work/$1"
  cp "$quorix" "$work/$1/quorix"
  # The English catalogue, beside the program as the build leaves it.
  [ ! -d "$(dirname "$quorix")/translations" ] || cp -r "$(dirname "$quorix")/translations" "$work/$1/"
  trace=$work/$1.trace
  (cd "$work/$1" && exec env TZ=JST-9 QUORIX_TRACE_FILE="$trace" "${@:2}" "$root/tools/without-clock-right" \
    ./quorix >"$work/$1.out" 2>&1) &
  app=$!
  # This copy's own window: others of the same caption may be open.
  window=$(timeout 20 xdotool search --sync --all --onlyvisible --pid "$app" --name '^Quorix ver 1\.00$' | head -n 1)
  [ -n "$window" ] || fail "no window captioned 'Quorix ver 1.00' ($1)"
}

start_quorix app
sleep 1

# The frame's corner: the client's corner less the frame's left and top
# (_NET_FRAME_EXTENTS: left, right, top, bottom), as "LEFT TOP".
frame_corner() {
  local client_x client_y extents frame_left frame_top
  client_x=$(xwininfo -id "$1" | sed -n 's/.*Absolute upper-left X: *//p')
  client_y=$(xwininfo -id "$1" | sed -n 's/.*Absolute upper-left Y: *//p')
  extents=$(xprop -id "$1" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
  read -r frame_left _ frame_top _ <<<"${extents:-0 0 0 0}"
  echo "$((client_x - frame_left)) $((client_y - frame_top))"
}
# The whole frame's edges, as "LEFT TOP RIGHT BOTTOM".
frame_box() {
  local left top extents frame_left frame_right frame_top frame_bottom WINDOW X Y WIDTH HEIGHT SCREEN
  read -r left top <<<"$(frame_corner "$1")"
  extents=$(xprop -id "$1" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
  read -r frame_left frame_right frame_top frame_bottom <<<"${extents:-0 0 0 0}"
  eval "$(xdotool getwindowgeometry --shell "$1")"
  echo "$left $top $((left + frame_left + WIDTH + frame_right)) $((top + frame_top + HEIGHT + frame_bottom))"
}
read -r left top <<<"$(frame_corner "$window")"
[ "$left" -eq 300 ] && [ "$top" -eq 170 ] || fail "window stands at left $left, top $top"
echo "ok: window at left 300, top 170"

list=$work/app/sever.dat
[ -f "$list" ] || fail "no sever.dat beside the program"
[ "$(wc -l <"$list")" -eq 8 ] || fail "sever.dat has $(wc -l <"$list") lines"
[ "$(grep -c $'\r$' "$list")" -eq 8 ] || fail "sever.dat lines do not all end in CR LF"
defaults=$(cat "$list")
echo "ok: sever.dat holds eight entries, each ended by CR LF"

# Design coordinates (120 dpi) of a control's point to window coordinates.
click() { click_design "$window" "$@"; }
set_entry() {
  click 100 382                      # the entry field of ComboBox1
  xdotool key ctrl+a
  xdotool type --delay 20 "$1"
  sleep 0.2
}
# The window may be busy with an attempt: a sentinel in the clipboard tells
# when the copy of the log has really happened.
read_log() {  # [TRIES of 0.1 s]
  # xclip stays to serve the clipboard: it must not hold the caller's output open.
  printf 'quorix-e2e-sentinel' | xclip -i -selection clipboard >/dev/null 2>&1
  click 200 230                      # Memo1
  xdotool key ctrl+a ctrl+c
  local text
  for _ in $(seq "${1:-200}"); do
    text=$(timeout 5 xclip -o -selection clipboard 2>/dev/null)
    [ "$text" != quorix-e2e-sentinel ] && break
    sleep 0.1
  done
  printf '%s' "$text"
}

# The window stays in use during an attempt: the log is read once its
# outcome is there (and a moment later, for a cause line after it).
# The step's line, with the bound it states.
stepped='NTPサーバの時刻に同期しました。時計は今 ±[0-9]+\.[0-9]{3} 秒以内で正確です'
outcome="^($stepped|Error: .*|名前の解決に失敗|補正しませんでした.*|時計は正確です.*|補正を取りやめました.*)\$"
await_outcome() {
  local text
  # An empty log copies nothing: each look gives up after a second.
  for _ in $(seq 60); do
    text=$(read_log 5)
    if grep -Eq "$outcome" <<<"$text"; then
      sleep 0.3
      read_log
      return
    fi
    sleep 0.2
  done
  printf '%s' "$text"
}

# Pictures of a part of the main window, in design coordinates, to tell
# whether the window went on painting.
region_shot() {  # X Y WIDTH HEIGHT FILE
  local WINDOW X Y WIDTH HEIGHT SCREEN
  eval "$(xdotool getwindowgeometry --shell "$window")"
  import -window "$window" \
    -crop "$(($3 * WIDTH / 448))x$(($4 * HEIGHT / 442))+$(($1 * WIDTH / 448))+$(($2 * HEIGHT / 442))" \
    +repage "$5"
}
time_shot() { region_shot 8 48 273 60 "$work/$1.png"; }   # Label5, the time
log_shot() { region_shot 8 128 425 209 "$work/$1.png"; }  # Memo1
differ() { [ "$(compare -metric AE "$work/$1.png" "$work/$2.png" null: 2>&1)" != 0 ]; }
set_time_calls() { grep -c '^[0-9.]* SetTime ' "$QUORIX_TIMEDATE_LOG"; }
# Time bounds come from the program's own trace (QUORIX_TRACE_FILE: lines
# "MS EVENT", MS on CLOCK_MONOTONIC), not from polling the screen: a loaded
# machine delays the polling, not what the program did.
# The milliseconds from the last FROM to the TO that follows it.
trace_gap() {  # FROM TO
  awk -v from="$1" -v to="$2" '$2 == from { start = $1; open = 1; next }
                                open && $2 == to { gap = $1 - start; open = 0 }
                                END { if (gap != "") print gap }' "$trace"
}
monotonic_ms() { python3 -c 'import time; print(int(time.monotonic() * 1000))'; }

set_entry 127.0.0.2
click 389 52                         # 補正
log=$(await_outcome)
grep -q '^ローカル時刻     [A-Z][a-z][a-z] [A-Z][a-z][a-z] [0-9][0-9] ..:..:.. [0-9]\{4\}$' <<<"$log" \
  || fail "no local time line in the log: $log"
grep -q "$server_line" <<<"$log" || fail "no server time line: $log"
grep -q "$three_seconds" <<<"$log" || fail "not the server's three seconds: $log"
grep -qxE "$stepped" <<<"$log" || fail "no synchronisation: $log"
grep -qx '時刻のずれ [+-][0-9]*\.[0-9]\{3\} 秒 (±[0-9]*\.[0-9]\{3\} 秒)  往復 [0-9]*\.[0-9]\{3\} 秒  応答 127\.0\.0\.2' <<<"$log" \
  || fail "no measurement line: $log"
set_time=$(grep -c '^[0-9.]* SetTime ' "$QUORIX_TIMEDATE_LOG")
[ "$set_time" -eq 1 ] || fail "the time service was asked $set_time times"
grep -q '^[0-9.]* SetTime -\?[0-9]* True True$' "$QUORIX_TIMEDATE_LOG" \
  || fail "SetTime was not relative and interactive: $(cat "$QUORIX_TIMEDATE_LOG")"
echo "ok: correction against 127.0.0.2 logs both times and sets the clock through the time service"

click 395 388                        # メモ消去
click 200 230                        # into the log, then by keyboard alone
xdotool key Tab space
log=$(await_outcome)
grep -q "$server_line" <<<"$log" || fail "Tab from the log and Space did not press 補正: $log"
echo "ok: Tab leaves the log for 補正, and Space presses it"

# A server reached by its IPv6 address.
"$server" ::1 123 --ahead 3 0 >"$work/server6.out" 2>&1 &
for _ in $(seq 50); do grep -q ready "$work/server6.out" && break; sleep 0.1; done
grep -q ready "$work/server6.out" || fail "the SNTP responder on ::1 did not start: $(cat "$work/server6.out")"
click 395 388                        # メモ消去
set_entry ::1
click 389 52                         # 補正
log=$(await_outcome)
grep -q "$server_line" <<<"$log" || fail "no server time line from ::1: $log"
grep -qxE "$stepped" <<<"$log" || fail "no synchronisation with ::1: $log"
echo "ok: correction against ::1 logs both times and sets the clock"

# Authenticated time from a real NTS server, and one whose certificate is
# for another name.
click 395 388                        # メモ消去
set_entry nts://nts.quorix.test
click 389 52                         # 補正
log=$(await_outcome)
grep -qx 'NTS で認証された応答です: nts.quorix.test' <<<"$log" || fail "no NTS authentication line: $log"
grep -qxE "$stepped" <<<"$log" || fail "no synchronisation over NTS: $log"
click 395 388                        # メモ消去
set_entry nts://other.quorix.test
click 389 52                         # 補正
log=$(await_outcome)
grep -qx 'Error: NTS の鍵交換に失敗' <<<"$log" && grep -qx '原因: サーバ証明書は別の名前のものです' <<<"$log" &&
  ! grep -q 'NTPサーバ時刻' <<<"$log" || fail "a certificate for another name was not refused as such: $log"
echo "ok: nts:// sets the clock from an authenticated reply, and refuses a certificate for another name"

click 395 388                        # メモ消去
set_entry 127.0.0.3
click 389 52                         # 補正
log=$(await_outcome)
waited_ms=$(trace_gap lookup-ended exchange-ended)
timed_out=$'Error: タイムアウトしました\n問い合わせ先: 「127.0.0.3」 ポート 123\n原因: どのアドレスからも応答がありません。このネットワークが NTP (UDP ポート 123) を通さないのかもしれません (公衆無線 LAN や会社のファイアウォールなど)。別のネットワークで試すか、ネットワークの管理者に尋ねてください'
[ "$(grep -v '^$' <<<"$log" | tr -d '\r')" = "$timed_out" ] \
  || fail "expected the timeout message and what was asked, got: $log"
[ -n "$waited_ms" ] && [ "$waited_ms" -ge 2900 ] && [ "$waited_ms" -le 4500 ] \
  || fail "the wait for a reply ended after ${waited_ms:-no} ms"
echo "ok: 127.0.0.3 times out after waiting $waited_ms ms by the program's own record"

# The window stays alive through every wait: the display runs on and the
# log shows each line when it is written. First, the 3 s wait for a reply.
click 395 388                        # メモ消去
click 389 52                         # 補正 on 127.0.0.3 again
sleep 0.5; time_shot timeout-a
sleep 1.5; time_shot timeout-b
differ timeout-a timeout-b || fail "the time display stood still while waiting for a reply"
[ "$(await_outcome | grep -v '^$' | tr -d '\r')" = "$timed_out" ] || fail "the second timeout did not end as the first"
echo "ok: the time display runs on while waiting for a reply"

# The time service's method NAME runs Python CODE of dbusmock's.
add_method() {  # NAME SIGNATURE CODE
  dbus-send --system --print-reply --dest=org.freedesktop.timedate1 /org/freedesktop/timedate1 \
    org.freedesktop.DBus.Mock.AddMethod string:org.freedesktop.timedate1 "string:$1" \
    "string:$2" string: "string:$3" >/dev/null || fail "could not change $1"
}
# The time service takes 5 s to answer, as when its password dialog is open.
add_method SetTime xbb 'time.sleep(5)'
click 395 388                        # メモ消去
set_entry 127.0.0.2
log_shot empty-log
calls_before=$(set_time_calls)
click 389 52                         # 補正
sleep 0.7; time_shot slow-a; log_shot log-during
"$wm_ping" "$window" 1000 >"$work/ping.out" || fail "the window manager's ping went unanswered: $(cat "$work/ping.out")"
click 389 52                         # 補正 again, while the first attempt waits
sleep 1.5; time_shot slow-b
calls_during=$(set_time_calls)
differ slow-a slow-b || fail "the time display stood still while the time service was asked"
differ empty-log log-during || fail "the two time lines were not shown while the time service was asked"
log=$(await_outcome)
sleep 1                              # a click that had been queued would have run by now
[ $((calls_during - calls_before)) -eq 1 ] || fail "SetTime was called $((calls_during - calls_before)) times during the first attempt"
[ $(($(set_time_calls) - calls_before)) -eq 1 ] || fail "two clicks asked the time service $(($(set_time_calls) - calls_before)) times"
order=$(sed -n 's/^\(ローカル時刻\|NTPサーバ時刻\|NTPサーバの時刻に同期しました\).*/\1/p' <<<"$(read_log)" | tr '\n' ' ')
[ "$order" = "ローカル時刻 NTPサーバ時刻 NTPサーバの時刻に同期しました " ] \
  || fail "a click during an attempt was not ignored: $log"
echo "ok: while the time service takes 5 s the display runs, the time lines show, the window manager's ping is answered ($(cat "$work/ping.out")), a second click is ignored"

# The keyboard, as a user who wants to be sure presses it: Space twice on
# 補正, then Enter twice in the server field. The second press finds 補正
# still focused and busy, and nothing quits.
for keys in "space space" "Return Return"; do
  click 395 388                      # メモ消去
  set_entry 127.0.0.2
  calls_before=$(set_time_calls)
  # From the field: Tab to the log, Tab to 補正; Enter presses it from the
  # field itself.
  [ "$keys" = "space space" ] && xdotool key Tab Tab
  xdotool key "${keys%% *}"
  sleep 0.5
  xdotool key "${keys##* }"
  sleep 0.5
  xwininfo -id "$window" 2>/dev/null | grep -q IsViewable || fail "$keys: the window went away"
  log=$(await_outcome)
  grep -qxE "$stepped" <<<"$log" || fail "$keys did not correct once: $log"
  [ $(($(set_time_calls) - calls_before)) -ge 1 ] && [ $(($(set_time_calls) - calls_before)) -le 2 ] \
    || fail "$keys asked the time service $(($(set_time_calls) - calls_before)) times"
done
echo "ok: Space twice on 補正 and Enter twice in the field correct without quitting"

# A resolver that never answers: the lookup ends at its own limit of 3 s,
# though the resolver alone would wait 10 s, and the window stays alive
# meanwhile.
python3 -c '
import socket, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.9", 53))
print("ready", flush=True)
time.sleep(600)' >"$work/resolver.out" 2>&1 &
for _ in $(seq 50); do grep -q ready "$work/resolver.out" && break; sleep 0.1; done
grep -q ready "$work/resolver.out" || fail "the silent resolver did not start: $(cat "$work/resolver.out")"
printf 'nameserver 127.0.0.9\noptions timeout:5 attempts:2\n' >"$work/resolv.conf"
mount --bind "$work/resolv.conf" /etc/resolv.conf || fail "could not give the resolver a resolv.conf of its own"
click 395 388                        # メモ消去
set_entry time.quorix.test
log_shot lookup-empty
started=$(date +%s%N)
click 389 52                         # 補正
sleep 0.5; time_shot lookup-a
sleep 1.5; time_shot lookup-b
# The outcome is the first line the attempt writes: the log's first change.
log_shot lookup-now
while ! differ lookup-empty lookup-now && [ $((($(date +%s%N) - started) / 1000000)) -lt 15000 ]; do
  sleep 0.05
  log_shot lookup-now
done
elapsed_ms=$((($(date +%s%N) - started) / 1000000))
log=$(await_outcome)
differ lookup-a lookup-b || fail "the time display stood still during the name lookup"
grep -qx '名前の解決に失敗' <<<"$log" &&
  grep -qx '原因: 「time.quorix.test」 を問い合わせたネームサーバが 3 秒以内に応答しませんでした' <<<"$log" \
  || fail "expected the lookup failure with its cause, got: $log"
looked_ms=$(trace_gap lookup-started lookup-ended)
[ -n "$looked_ms" ] && [ "$looked_ms" -ge 2900 ] && [ "$looked_ms" -le 4500 ] \
  || fail "the lookup ended after ${looked_ms:-no} ms by the program's own record"
echo "ok: a silent resolver ends the attempt after a lookup of $looked_ms ms with its cause, and the display runs meanwhile"

# 終了 and the close box during a lookup that hangs close the window within
# half a second, and the program ends.
main=$window
main_app=$app
for way in 終了 close-box; do
  closed_ms=
  for try in 1 2 3; do
    start_quorix "quit-$way-$try"
    for _ in $(seq 50); do [ -f "$work/quit-$way-$try/sever.dat" ] && break; sleep 0.1; done
    set_entry time.quorix.test
    click 389 52                     # 補正
    sleep 0.5
    eval "$(xdotool getwindowgeometry --shell --prefix QUIT_ "$window")"
    # The close box: openbox draws it at the frame's top right.
    read -r frame_left frame_top <<<"$(frame_corner "$window")"
    extents=$(xprop -id "$window" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
    read -r extent_left extent_right extent_top _ <<<"${extents:-0 0 0 0}"
    close_x=$((frame_left + extent_left + QUIT_WIDTH + extent_right - 10))
    close_y=$((frame_top + extent_top / 2))
    clicked=$(monotonic_ms)
    if [ "$way" = 終了 ]; then
      xdotool mousemove --window "$window" $((389 * QUIT_WIDTH / 448)) $((92 * QUIT_HEIGHT / 442)) click 1
    else
      xdotool mousemove "$close_x" "$close_y" click 1
    fi
    for _ in $(seq 500); do kill -0 "$app" 2>/dev/null || break; sleep 0.02; done
    kill -0 "$app" 2>/dev/null && fail "$way during a hung lookup: the program still runs 10 s later"
    wait "$app"
    [ $? -eq 0 ] || fail "$way during a hung lookup: the program ended with an error: $(cat "$work/quit-$way-$try.out")"
    # The click must come while the lookup still hangs; on a machine so
    # loaded that it came later, this run tells nothing and is made again.
    if awk -v at="$clicked" '$2 == "lookup-ended" && $1 <= at { found = 1 } END { exit !found }' "$trace"; then
      echo "note: $way came after the lookup had ended (a loaded machine); once more"
      continue
    fi
    # The window closed at once, not after the lookup: by the program's own
    # record, before the lookup ended if it ever did.
    closed_at=$(awk '$2 == "window-closed" { print $1; exit }' "$trace")
    [ -n "$closed_at" ] || fail "$way during a hung lookup: the window never closed"
    ! awk -v at="$closed_at" '$2 == "lookup-ended" && $1 <= at { found = 1 } END { exit !found }' "$trace" \
      || fail "$way during a hung lookup: the window closed only after the lookup ended"
    closed_ms=$((closed_at - clicked))
    break
  done
  [ -n "$closed_ms" ] || fail "$way: three clicks in a row came after the lookup had ended"
  echo "ok: $way during a hung lookup closes the window $closed_ms ms after the click, before the lookup ends, and the program ends"
done
window=$main
app=$main_app
trace=$work/app.trace
xwininfo -id "$window" >/dev/null 2>&1 || fail "the first window went away with the others"
umount /etc/resolv.conf

# The desktop's own automatic synchronisation on, with the time service
# behaving as systemd-timedated does: SetNTP (the private bus's, as the
# real one answers it) answers before its NTP unit has stopped, and SetTime
# is refused until it has, and while the property is true.
add_method SetTime xbb "if getattr(self, 'unitJobs', 0):
    raise dbus.exceptions.DBusException('Previous request is not finished, refusing.', name='org.freedesktop.timedate1.AutomaticTimeSyncEnabled')
if self.Get('org.freedesktop.timedate1', 'NTP'):
    raise dbus.exceptions.DBusException('Automatic time synchronization is enabled', name='org.freedesktop.timedate1.AutomaticTimeSyncEnabled')"
service_calls() {  # each call once, refused or not
  grep -v '^[0-9.]* [A-Za-z]* raised: ' "$QUORIX_TIMEDATE_LOG" |
    sed -n 's/^[0-9.]* \(SetNTP [A-Za-z]*\|SetTime\) .*/\1/p' | tr '\n' ' '
}
"$server" 127.0.0.4 123 --ahead 125 0 >"$work/server-ahead.out" 2>&1 &
"$server" 127.0.0.5 123 --ahead 0 0 >"$work/server-right.out" 2>&1 &
for _ in $(seq 50); do grep -q ready "$work/server-ahead.out" && grep -q ready "$work/server-right.out" && break; sleep 0.1; done

click 395 388                        # メモ消去
set_entry 127.0.0.5
click 389 52                         # 補正
log=$(await_outcome)
grep -qx '時計は正確です (ずれは 0.5 秒未満)。このまま自動時刻同期が時計を合わせ続けます' <<<"$log" &&
  ! grep -q 'Error' <<<"$log" || fail "a right clock kept by the system was not said so: $log"
echo "ok: with automatic synchronisation on, a clock within 0.5 s is said to be right, without an error"

set_synchronised() {
  dbus-send --system --print-reply --dest=org.freedesktop.timedate1 /org/freedesktop/timedate1 \
    org.freedesktop.DBus.Properties.Set string:org.freedesktop.timedate1 string:NTPSynchronized \
    "variant:boolean:$1" >/dev/null || fail "could not set NTPSynchronized"
}
# Enter takes the default: はい where the system does not call its clock
# synchronised, いいえ where it does (its own servers say the clock is
# right); Escape is いいえ.
for run in "false Return yes" "false Escape no" "true Return no"; do
  read -r synchronised answer yes <<<"$run"
  set_synchronised "$synchronised"
  click 395 388                      # メモ消去
  set_entry 127.0.0.4
  before=$(service_calls)
  click 389 52                       # 補正
  question=$(timeout 10 xdotool search --sync --onlyvisible --name '^時刻の補正$' | head -n 1)
  [ -n "$question" ] || fail "no question before pausing automatic synchronisation ($run)"
  [ "$run" = "false Return yes" ] && [ -n "${QUORIX_E2E_QUESTION_SHOT:-}" ] && import -window root "$QUORIX_E2E_QUESTION_SHOT"
  xdotool windowactivate --sync "$question" key "$answer"
  log=$(await_outcome)
  grep -qx '時刻のずれ +125\.[0-9]\{3\} 秒 (±[0-9.]* 秒)  往復 [0-9.]* 秒  応答 127\.0\.0\.4' <<<"$log" || fail "no measurement of 125 s: $log"
  after=$(service_calls)
  if [ "$yes" = yes ]; then
    grep -qxE "$stepped" <<<"$log" || fail "yes did not set the clock ($run): $log"
    [ "${after#"$before"}" = "SetTime SetNTP False SetTime SetNTP True " ] \
      || fail "yes did not pause, step and resume in that order: ${after#"$before"}"
  else
    grep -qx '補正しませんでした。時計は自動時刻同期に任せたままです' <<<"$log" || fail "no left the clock without saying so ($run): $log"
    [ "${after#"$before"}" = "SetTime " ] || fail "no changed something ($run): ${after#"$before"}"
  fi
  ntp=$(dbus-send --system --print-reply --dest=org.freedesktop.timedate1 /org/freedesktop/timedate1 \
    org.freedesktop.DBus.Properties.Get string:org.freedesktop.timedate1 string:NTP | sed -n 's/.*boolean //p')
  [ "$ntp" = true ] || fail "automatic synchronisation left off ($run)"
done
set_synchronised false
echo "ok: a 125 s offset is asked about; yes pauses, steps and resumes automatic synchronisation, no leaves it all as it was; Enter answers no where the system calls its clock synchronised"

set_entry 127.0.0.3

click 53 420                         # 追加: appends the entry text
expected=$(printf '%s\n127.0.0.3\r' "$defaults")
[ "$(cat "$list")" = "$expected" ] || fail "after 追加 sever.dat reads: $(cat -A "$list")"
# The entry 追加 added is selected: with another text in the field, 削除
# first says which entry it would remove, and Escape keeps it.
after_add=$(cat "$list")
set_entry typed.quorix.test
click 141 420                        # 削除
question=$(timeout 10 xdotool search --sync --onlyvisible --name '^サーバの削除$' | head -n 1)
[ -n "$question" ] || fail "削除 with another text in the field did not ask first"
xdotool windowactivate --sync "$question" key Escape
sleep 0.3
[ "$(cat "$list")" = "$after_add" ] || fail "削除 answered no changed sever.dat: $(cat -A "$list")"
set_entry 127.0.0.3
click 141 420                        # 削除, the field showing the entry just added
[ -z "$(xdotool search --onlyvisible --name '^サーバの削除$')" ] || fail "削除 asked though the field shows the selected entry"
sleep 0.3
[ "$(cat "$list")" = "$defaults" ] || fail "after 削除 sever.dat reads: $(cat -A "$list")"
echo "ok: 追加 and 削除 rewrite sever.dat; the entry added is selected; 削除 asks first where the field shows another text"

before=$(read_log)
click 397 420                        # ＨＥＬＰ
help=$(timeout 10 xdotool search --sync --onlyvisible --name '^Ｈｅｌｐ$' | head -n 1)
[ -n "$help" ] || fail "the help window did not open"
[ "$(frame_corner "$help")" = "356 250" ] || fail "the help window opened at $(frame_corner "$help")"
eval "$(xdotool getwindowgeometry --shell --prefix HELP_ "$help")"
xdotool mousemove --window "$help" $((320 * HELP_WIDTH / 628)) $((244 * HELP_HEIGHT / 264)) click 1
sleep 0.5
[ -z "$(xdotool search --onlyvisible --name '^Ｈｅｌｐ$')" ] || fail "ＯＫ did not close the help window"
[ "$(read_log)" = "$before" ] || fail "the log changed while the help window was open"
echo "ok: ＨＥＬＰ opens the help window, ＯＫ closes it, the log is unchanged"

# The help window's first place, in fresh runs: the window manager's own
# placement of a new dialog must not win over it.
for run in 1 2 3; do
  main=$window
  main_app=$app
  start_quorix "help-$run"
  sleep 0.5
  click 397 420                      # ＨＥＬＰ
  help=$(timeout 10 xdotool search --sync --onlyvisible --name '^Ｈｅｌｐ$' | head -n 1)
  [ -n "$help" ] || fail "the help window did not open (fresh run $run)"
  sleep 0.3
  [ "$(frame_corner "$help")" = "356 250" ] || fail "fresh run $run: the help window opened at $(frame_corner "$help")"
  kill "$app"
  wait "$app" 2>/dev/null
  window=$main
  app=$main_app
done
echo "ok: in three fresh runs the help window first opens at left 356, top 250"

# Tab from the field past the log and 補正 to 終了, and Space: the
# keyboard still quits on purpose.
click 100 382                        # the entry field
xdotool key Tab Tab Tab space
for _ in $(seq 50); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app" 2>/dev/null && fail "Tab and Space on 終了 did not end the program"
wait "$app"
status=$?
[ "$status" -eq 0 ] || fail "the program ended with status $status: $(cat "$work/app.out")"
echo "ok: Tab to 終了 and Space end the program with status 0"

# Under a dark and a high-contrast colour scheme, handed to Qt by qt6ct as
# desktops' platform themes hand theirs, the time on its cream box and the
# date on the window read at 4.5:1 or more, measured on screenshots.
# Prints the commonest colour's luminance and the contrast of the colour
# that stands out most from it (the text's core).
luminance_and_contrast() {  # IMAGE
  convert "$1" +repage -format %c histogram:info:- |
    sed -E 's/^ *([0-9]+): \( *([0-9.]+), *([0-9.]+), *([0-9.]+).*/\1 \2 \3 \4/' |
    awk 'function lin(c) { c /= 255; return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ^ 2.4 }
         { n++; count[n] = $1; l[n] = 0.2126 * lin($2) + 0.7152 * lin($3) + 0.0722 * lin($4) }
         END {
           for (i = 1; i <= n; i++) if (count[i] > count[b]) b = i
           best = 1
           for (i = 1; i <= n; i++) {
             hi = l[i] > l[b] ? l[i] : l[b]; lo = l[i] > l[b] ? l[b] : l[i]
             r = (hi + 0.05) / (lo + 0.05); if (r > best) best = r
           }
           printf "%.3f %.2f\n", l[b], best
         }'
}
command -v qt6ct >/dev/null || fail "qt6ct is not installed"
for scheme in darker high-contrast; do
  config=$work/config-$scheme
  mkdir -p "$config/qt6ct"
  colours=/usr/share/qt6ct/colors/darker.conf
  if [ "$scheme" = high-contrast ]; then
    colours=$config/high-contrast.conf
    row="#ffffffff, #ff000000, #ffffffff, #ffffffff, #ffffffff, #ffffffff, #ffffffff, #ffffffff, #ffffffff, #ff000000, #ff000000, #ffffffff, #ffffffff, #ff000000, #ffffffff, #ffffffff, #ff000000, #ffffffff, #ff000000, #ffffffff, #ffffffff"
    printf '[ColorScheme]\nactive_colors=%s\ndisabled_colors=%s\ninactive_colors=%s\n' "$row" "$row" "$row" >"$colours"
  fi
  printf '[Appearance]\ncolor_scheme_path=%s\ncustom_palette=true\nstyle=Fusion\n' "$colours" \
    >"$config/qt6ct/qt6ct.conf"
  XDG_CONFIG_HOME=$config QT_QPA_PLATFORMTHEME=qt6ct start_quorix "scheme-$scheme"
  for _ in $(seq 50); do [ -f "$work/scheme-$scheme/sever.dat" ] && break; sleep 0.1; done
  sleep 1
  region_shot 8 48 273 60 "$work/$scheme-time.png"    # Label5 on its cream
  region_shot 8 8 140 23 "$work/$scheme-date.png"     # Label3 on the window
  read -r _ time_contrast <<<"$(luminance_and_contrast "$work/$scheme-time.png")"
  read -r window_luminance date_contrast <<<"$(luminance_and_contrast "$work/$scheme-date.png")"
  awk -v l="$window_luminance" 'BEGIN { exit !(l < 0.05) }' ||
    fail "$scheme: qt6ct's scheme did not reach the window (its luminance is $window_luminance)"
  awk -v t="$time_contrast" -v d="$date_contrast" 'BEGIN { exit !(t >= 4.5 && d >= 4.5) }' ||
    fail "$scheme: the time reads at $time_contrast:1, the date at $date_contrast:1"
  kill "$app"
  wait "$app" 2>/dev/null
  echo "ok: under qt6ct's $scheme scheme the time reads at $time_contrast:1 on its cream, the date at $date_contrast:1"
done

# At 150 % on this 1024 x 768 screen the designed place would put the
# window's bottom off the screen: the whole frame stays on it instead.
QT_SCALE_FACTOR=1.5 start_quorix scaled
for _ in $(seq 50); do [ -f "$work/scaled/sever.dat" ] && break; sleep 0.1; done
sleep 0.5
read -r left top right bottom <<<"$(frame_box "$window")"
[ "$left" -ge 0 ] && [ "$top" -ge 0 ] && [ "$right" -le 1024 ] && [ "$bottom" -le 768 ] \
  || fail "at 150 % the frame spans $left,$top to $right,$bottom on a 1024 x 768 screen"
# The designed left, 300 at 150 %, to the pixel that rounding may add.
[ "$left" -ge 449 ] && [ "$left" -le 451 ] || fail "at 150 % the window left its designed left edge (450 pixels): $left"
echo "ok: at 150 % the whole window stays on a 1024 x 768 screen ($left,$top to $right,$bottom), at its designed left"
# The help window too: its designed place would put 264 pixels of it off
# the right edge.
click 397 420                        # ＨＥＬＰ
help=$(timeout 10 xdotool search --sync --onlyvisible --name '^Ｈｅｌｐ$' | head -n 1)
[ -n "$help" ] || fail "at 150 % the help window did not open"
sleep 0.5
read -r left top right bottom <<<"$(frame_box "$help")"
[ "$left" -ge 0 ] && [ "$top" -ge 0 ] && [ "$right" -le 1024 ] && [ "$bottom" -le 768 ] \
  || fail "at 150 % the help window's frame spans $left,$top to $right,$bottom on a 1024 x 768 screen"
kill "$app"
wait "$app" 2>/dev/null
echo "ok: at 150 % the whole help window stays on the screen too ($left,$top to $right,$bottom)"

# The window in the session's language: English under an English locale,
# Japanese where LANGUAGE puts Japanese first.
for run in "en LC_ALL=en_US.UTF-8" "ja-first LC_ALL=en_US.UTF-8 LANGUAGE=ja:en"; do
  read -r name locale_env <<<"$run"
  # shellcheck disable=SC2086
  start_quorix "language-$name" $locale_env
  sleep 1
  set_entry " "
  click 389 52                       # 補正, or Correct
  text=$(read_log)
  for _ in $(seq 30); do
    grep -q 'Cause:\|原因:' <<<"$text" && break
    sleep 0.1
    text=$(read_log)
  done
  case $name in
    en) expected=$'Name lookup failed\nCause: no server name was entered' ;;
    *) expected=$'名前の解決に失敗\n原因: サーバ名が入力されていません' ;;
  esac
  [ "$(grep -v '^$' <<<"$text")" = "$expected" ] || fail "under $locale_env the log reads: $text"
  kill "$app"
  wait "$app" 2>/dev/null || true
  echo "ok: under $locale_env the log reads ${expected%%$'\n'*}"
done

# Where nothing hands a new window the focus (no window manager), the
# program asks for it, so the start-up sequence still runs.
start_x_server 600 "$work/bare-xvfb.log" || fail "the second Xvfb did not start"
start_quorix bare
for _ in $(seq 50); do [ -f "$work/bare/sever.dat" ] && break; sleep 0.1; done
[ -f "$work/bare/sever.dat" ] || fail "without a window manager the first activation never ran"
sleep 0.3
left=$(xwininfo -id "$window" | sed -n 's/.*Absolute upper-left X: *//p')
top=$(xwininfo -id "$window" | sed -n 's/.*Absolute upper-left Y: *//p')
[ "$left" -eq 300 ] && [ "$top" -eq 170 ] || fail "without a window manager the window stands at $left, $top"
kill "$app"
echo "ok: without a window manager the first activation runs at start-up"
echo "1 passed, 0 failed"
