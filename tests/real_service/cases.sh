#!/usr/bin/env bash
# The desktop step against the real systemd-timedated, systemd-timesyncd and
# polkitd, run as root inside the container tools/real-time-service boots.
# The installed program runs as the ordinary user "tester" under Xvfb; a
# real polkit agent (pkttyagent, on a terminal of tmux) takes the password
# typed into it; the SNTP responder on loopback runs 125 s ahead. After each
# case the service's own state is read back: its NTP property, timesyncd's
# unit, and the clock calls the recorder wrote down.
set -uo pipefail
cd /root/cases
export LC_ALL=C.UTF-8
user=tester
password='correct horse'
home=/home/$user
calls=/run/clock-calls/calls
work=$(mktemp -d)
chmod 755 "$work"                    # the user writes the trace there
fail() { echo "FAILED: $*"; exit 1; }
# The step's line, with the bound it states.
stepped='NTPサーバの時刻に同期しました。時計は今 ±[0-9]+\.[0-9]{3} 秒以内で正確です'

cleanup() {
  tmux kill-server 2>/dev/null
  jobs -p | xargs -r kill 2>/dev/null
  wait 2>/dev/null
}
trap cleanup EXIT

# The container cannot move the machine's clock, whatever the recorder does.
capabilities=$(sed -n 's/^CapBnd:[[:space:]]*//p' /proc/1/status)
(( (16#$capabilities >> 25) & 1 )) && fail "the container may set the clock (CAP_SYS_TIME in $capabilities)"
echo "ok: the container has no CAP_SYS_TIME"

. ./x-session.sh
start_x_session 100 "$work/xvfb.log" || fail "Xvfb did not start"
quorix-sntp-server 127.0.0.4 123 --ahead 125 0 >"$work/server.out" 2>&1 &
for _ in $(seq 50); do grep -q ready "$work/server.out" && break; sleep 0.1; done
grep -q ready "$work/server.out" || fail "the SNTP responder did not start: $(cat "$work/server.out")"

ntp() { timedatectl show --property=NTP --value; }  # yes or no
timesyncd() { systemctl is-active systemd-timesyncd; }
calls_since() { tail -n +"$(($1 + 1))" "$calls" 2>/dev/null; }
call_count() { cat "$calls" 2>/dev/null | wc -l; }
set_ntp() {  # yes or no
  timedatectl set-ntp "$1" && for _ in $(seq 50); do [ "$(ntp)" = "$1" ] && break; sleep 0.1; done
}
# An array, not a function: started in the background, $! is the program.
# The system bus named is the container's own, where the real service runs;
# this machine's is not reachable from here.
as_user=(setpriv --reuid="$user" --regid="$user" --init-groups
         env -i HOME="$home" USER="$user" LOGNAME="$user" PATH=/usr/bin:/bin LANG=C.UTF-8
         DBUS_SYSTEM_BUS_ADDRESS=unix:path=/run/dbus/system_bus_socket)
await_trace() {  # EVENT SECONDS
  for _ in $(seq $(($2 * 10))); do
    grep -q " $1\$" "$trace" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# The installed program as the user, its list starting with the server
# ahead, with a polkit agent of its own on a terminal; sets app and window.
# The process waits at a gate until its agent has registered (polkit knows
# a process by its number and start time, which exec keeps), so that even
# what it asks at its start finds the agent.
start_program() {  # NAME
  name=$1
  trace=$work/$name.trace
  install -d -o "$user" -g "$user" "$home/.config/quorix"
  printf '127.0.0.4\r\n' >"$home/.config/quorix/sever.dat"
  chown "$user:" "$home/.config/quorix/sever.dat"
  : >"$trace"
  chown "$user:" "$trace"
  rm -f "$work/go" "$work/ready"
  mkfifo "$work/ready"
  "${as_user[@]}" DISPLAY="$DISPLAY" QUORIX_TRACE_FILE="$trace" \
    sh -c 'while [ ! -e "$1" ]; do sleep 0.05; done; exec quorix' sh "$work/go" >"$work/$name.out" 2>&1 &
  app=$!
  tmux kill-session -t agent 2>/dev/null
  tmux new-session -d -s agent -x 200 -y 50 \
    "setpriv --reuid=$user --regid=$user --init-groups pkttyagent --notify-fd 3 --process $app 3>$work/ready; sleep 600"
  timeout 15 cat "$work/ready" >/dev/null || fail "$name: the polkit agent did not register: $(pane)"
  touch "$work/go"
  window=$(timeout 20 xdotool search --sync --all --onlyvisible --pid "$app" --name '^Quorix ver 1\.00$' | head -n 1)
  [ -n "$window" ] || fail "$name: no window: $(cat "$work/$name.out")"
  sleep 0.5
}
pane() { tmux capture-pane -p -J -t agent -S - 2>/dev/null; }
prompts() { pane | grep -c 'Password:'; }
# Types TEXT at each new prompt of the agent until EVENT has come COUNT
# times in the trace; false after SECONDS. What was asked for, with the
# service's state at that moment, goes to $work/NAME.asked.
answer_prompts() {  # TEXT EVENT COUNT SECONDS
  local typed=0 asked
  for _ in $(seq $(($4 * 10))); do
    [ "$(grep -c " $2\$" "$trace")" -ge "$3" ] && return 0
    if [ "$(prompts)" -gt "$typed" ]; then
      asked=$(pane | sed -n 's/.*AUTHENTICATING FOR \([^ ]*\) .*/\1/p' | tail -n 1)
      echo "$asked NTP=$(ntp) timesyncd=$(timesyncd)" >>"$work/$name.asked"
      tmux send-keys -t agent -l "$1"
      tmux send-keys -t agent Enter
      typed=$((typed + 1))
    fi
    sleep 0.1
  done
  return 1
}
await_prompt() {  # COUNT SECONDS: until the agent has shown COUNT prompts
  for _ in $(seq $(($2 * 10))); do
    [ "$(prompts)" -ge "$1" ] && return 0
    sleep 0.1
  done
  return 1
}
asked() { cut -d' ' -f1 "$work/$name.asked" 2>/dev/null | sed 's/^org.freedesktop.timedate1.//' | tr '\n' ' '; }
click() { click_design "$window" "$@"; }
correct() { xdotool windowactivate --sync "$window"; click 389 52; }
answer_question() {  # KEY (Return: はい)
  local question
  question=$(timeout 10 xdotool search --sync --onlyvisible --name '^時刻の補正$' | head -n 1)
  [ -n "$question" ] || fail "$name: no question"
  xdotool windowactivate --sync "$question" key "$1"
}
read_log() {
  printf 'quorix-sentinel' | xclip -i -selection clipboard >/dev/null 2>&1
  click 200 230
  xdotool key ctrl+a ctrl+c
  local text
  for _ in $(seq 50); do
    text=$(timeout 5 xclip -o -selection clipboard 2>/dev/null)
    [ "$text" != quorix-sentinel ] && break
    sleep 0.1
  done
  printf '%s' "$text"
}
stop_program() {
  kill -TERM "$app" 2>/dev/null
  wait "$app" 2>/dev/null
  tmux kill-session -t agent 2>/dev/null
}
# The step the service was asked to make, from the recorder: one line.
steps_since() { calls_since "$1" | sed -n 's/^systemd-timedated clock_settime //p'; }
near_125() { awk -v s="$1" 'BEGIN { exit !(s > 124.5 && s < 125.5) }'; }

marker_left() { [ -n "$(ls -A "$home/.local/state/quorix" 2>/dev/null)" ]; }
settle() {  # what the service's last job still does after its answer
  sleep 1
}
check_all_on() {  # WHAT
  settle
  [ "$(ntp)" = yes ] && [ "$(timesyncd)" = active ] || fail "$1: afterwards NTP=$(ntp), timesyncd $(timesyncd)"
  marker_left && fail "$1: a pause marker was left"
  return 0
}
# 補正, and the question it brings.
open_question() {
  correct
  await_trace question-open 15 || fail "$name: the question did not open: $(cat "$trace")"
}
# はい, then TEXT typed at each password prompt until the outcome; sets log.
yes_until_outcome() {  # TEXT
  answer_question Return
  answer_prompts "$1" attempt-ended 1 60 || fail "$name: no outcome: $(cat "$trace")"
  log=$(read_log)
}
# The one step recorded since call BEFORE, of 125 s; sets step.
one_step_of_125() {  # BEFORE
  step=$(steps_since "$1")
  [ "$(wc -l <<<"$step")" -eq 1 ] && near_125 "$step" || fail "$name: the recorded calls were: $(calls_since "$1")"
}

# Automatic synchronisation on, the clock 125 s behind: the question, はい,
# the password as the policy asks, timesyncd stopped while the step is
# made, the step of +125 s recorded, and all back on.
set_ntp yes
[ "$(timesyncd)" = active ] || fail "timesyncd is not running at the start: $(systemctl status systemd-timesyncd --no-pager)"
before=$(call_count)
start_program yes
open_question
yes_until_outcome "$password"
grep -qxE "$stepped" <<<"$log" || fail "yes: not stepped: $log"
one_step_of_125 "$before"
grep -q '^org.freedesktop.timedate1.set-time NTP=no timesyncd=inactive$' "$work/yes.asked" \
  || fail "yes: the step's password was not asked with automatic synchronisation paused: $(cat "$work/yes.asked")"
check_all_on yes
echo "ok: はい and the password: the step of $step s recorded, the password asked for: $(asked)"
stop_program

# A wrong password: polkit says no to the pause. Nothing was paused, so
# nothing more is asked, no step is made, and the log says it stayed on.
before=$(call_count)
start_program wrong
open_question
yes_until_outcome 'not the password'
[ -z "$(calls_since "$before")" ] || fail "wrong: clock calls were made: $(calls_since "$before")"
grep -qx '原因: 認証が取り消されたか、時刻を変更する権限がありません' <<<"$log" || fail "wrong: no cause line: $log"
grep -qx '自動時刻同期は有効のままです' <<<"$log" || fail "wrong: not said that it stayed on: $log"
grep -q '有効に戻しました' <<<"$log" && fail "wrong: said it was turned back on: $log"
[ "$(asked)" = "set-ntp " ] || fail "wrong: the password was asked for: $(asked)"
check_all_on wrong
echo "ok: a wrong password steps nothing, asks once, and says automatic synchronisation stayed on"
stop_program

# Automatic synchronisation off by the user's own choice: no question, the
# step with the password, and it stays off.
set_ntp no
before=$(call_count)
start_program off
correct
answer_prompts "$password" attempt-ended 1 60 || fail "off: no outcome: $(cat "$trace")"
log=$(read_log)
grep -qxE "$stepped" <<<"$log" || fail "off: not stepped: $log"
one_step_of_125 "$before"
[ "$(asked)" = "set-time " ] || fail "off: the password was asked for: $(asked)"
grep -q question-open "$trace" && fail "off: a question was put"
settle
[ "$(ntp)" = no ] && [ "$(timesyncd)" = inactive ] || fail "off: afterwards NTP=$(ntp), timesyncd $(timesyncd)"
echo "ok: with automatic synchronisation off by the user, the step of $step s, and it stays off"
stop_program
set_ntp yes

# timedated with no recorder: the kernel refuses its clock call, for the
# container may not set the clock, and the service says so with the same
# error name as a refused password. The log tells which, and automatic
# synchronisation, really paused, is turned back on.
mkdir -p /run/systemd/system/systemd-timedated.service.d
printf '[Service]\nEnvironment=LD_PRELOAD=\n' >/run/systemd/system/systemd-timedated.service.d/zz-unrecorded.conf
systemctl daemon-reload
systemctl stop systemd-timedated
start_program unpermitted
open_question
yes_until_outcome "$password"
grep -qx 'Error: 時刻の設定に失敗' <<<"$log" || fail "unpermitted: no failure: $log"
grep -qx '原因: 時刻サービス自身に時計を変更する権限がありません (コンテナの中など)' <<<"$log" \
  || fail "unpermitted: the cause line is not the service's own lack of the right: $log"
grep -qx '自動時刻同期は有効に戻しました' <<<"$log" || fail "unpermitted: not said that it was turned back on: $log"
check_all_on unpermitted
echo "ok: timedated refused by the kernel: the log says the service itself may not set the clock"
stop_program
rm /run/systemd/system/systemd-timedated.service.d/zz-unrecorded.conf
systemctl daemon-reload
systemctl stop systemd-timedated

# A second click right after a step, while the service may still be
# starting timesyncd again ("Previous request is not finished"): a step or
# a line that says why, never an unexplained failure.
before=$(call_count)
start_program again
open_question
answer_question Return
answer_prompts "$password" attempt-ended 1 60 || fail "again: no first outcome: $(cat "$trace")"
correct
await_trace question-open 15 || fail "again: the second question did not open"
for _ in $(seq 50); do [ "$(grep -c ' question-open$' "$trace")" -ge 2 ] && break; sleep 0.1; done
answer_question Return
answer_prompts "$password" attempt-ended 2 60 || fail "again: no second outcome: $(cat "$trace")"
log=$(read_log)
second=$(awk '/^NTPサーバの時刻に同期しました。/ { n++ } n >= 1' <<<"$log" | tail -n +2)
if grep -qxE "$stepped" <<<"$second"; then
  [ "$(steps_since "$before" | wc -l)" -eq 2 ] || fail "again: the recorded calls were: $(calls_since "$before")"
  outcome="stepped again"
else
  grep -q '^原因: ' <<<"$second" || fail "again: the second click failed with no cause: $second"
  outcome="said: $(grep '^原因: ' <<<"$second" | head -n 1)"
fi
check_all_on again
echo "ok: a second click right after a step: $outcome"
stop_program

# The question left open past timedated's exit after 30 s idle: はい meets
# a fresh service, which steps as asked.
before=$(call_count)
start_program idle
open_question
for _ in $(seq 600); do [ "$(systemctl is-active systemd-timedated)" = active ] || break; sleep 0.1; done
[ "$(systemctl is-active systemd-timedated)" = active ] && fail "idle: timedated did not exit in 60 s"
yes_until_outcome "$password"
grep -qxE "$stepped" <<<"$log" || fail "idle: not stepped: $log"
one_step_of_125 "$before"
check_all_on idle
echo "ok: a question open past timedated's idle exit: the step of $step s"
stop_program

# SIGTERM while the pause's password is asked and nobody types it: the
# program ends within one wait of the service (25 s) and a margin, calls
# nothing more, and leaves automatic synchronisation on and no marker.
before=$(call_count)
start_program term
open_question
answer_question Return
await_prompt 1 15 || fail "term: no password was asked: $(cat "$trace")"
signalled=$SECONDS
kill -TERM "$app"
for _ in $(seq 400); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app" 2>/dev/null && fail "term: the program still runs 40 s after SIGTERM: $(cat "$trace")"
took=$((SECONDS - signalled))
[ "$took" -le 30 ] || fail "term: the program took $took s to end after SIGTERM"
wait "$app"
tmux kill-session -t agent
[ -z "$(calls_since "$before")" ] || fail "term: clock calls were made: $(calls_since "$before")"
grep -q ' resume-requested$' "$trace" && fail "term: SetNTP(true) was called for a pause not taken"
check_all_on term
echo "ok: SIGTERM at the password ends the program in $took s, with automatic synchronisation on and no marker"
# The user then turns automatic synchronisation off: the next start leaves
# that alone and asks nothing.
set_ntp no
start_program after-term
sleep 3
[ "$(ntp)" = no ] || fail "after-term: the start turned automatic synchronisation on"
[ "$(prompts)" -eq 0 ] || fail "after-term: the start asked for a password: $(pane)"
grep -q ' pause-mended$' "$trace" && fail "after-term: the start mended a pause"
echo "ok: the next start leaves automatic synchronisation off as the user chose"
stop_program
set_ntp yes

# SIGKILL in the middle of the pause, at the step's password: automatic
# synchronisation stays off and the marker stays; the next start asks for
# the password, turns it on again and says so.
before=$(call_count)
start_program killed
open_question
answer_question Return
answer_prompts "$password" step-requested 1 60 || fail "killed: no step-requested: $(cat "$trace")"
await_prompt 2 15 || fail "killed: the step's password was not asked: $(pane)"
{ kill -KILL "$app"; wait "$app"; } 2>/dev/null
tmux kill-session -t agent
settle
[ "$(ntp)" = no ] && [ "$(timesyncd)" = inactive ] || fail "killed: after SIGKILL NTP=$(ntp), timesyncd $(timesyncd)"
marker_left || fail "killed: no pause marker"
start_program mended
answer_prompts "$password" pause-mended 1 60 || fail "mended: the start did not mend: $(cat "$trace")"
log=$(read_log)
grep -qx '前回の補正で止めたままになっていた自動時刻同期を有効に戻しました' <<<"$log" || fail "mended: not said: $log"
[ -z "$(calls_since "$before")" ] || fail "killed: clock calls were made: $(calls_since "$before")"
check_all_on mended
echo "ok: SIGKILL in the middle of the pause, then a start: the password, and automatic synchronisation on again"
stop_program
