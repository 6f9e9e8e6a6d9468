#!/bin/sh
# quorix --help, --version and an unknown option on a terminal with no
# display: each answers there, and nothing asks for a platform plugin.
#   command_line_without_display.sh QUORIX_BINARY
set -u
quorix=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
run() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM LANG=en_US.UTF-8 LC_ALL= LANGUAGE= "$quorix" "$@"; }

out=$(run --help 2>&1) || fail "--help ended with $?: $out"
case $out in "Usage: quorix [OPTION]"*) ;; *) fail "--help said: $out" ;; esac
out=$(run --version 2>&1) || fail "--version ended with $?: $out"
[ "$out" = "quorix 1.00" ] || fail "--version said: $out"
out=$(run --no-such-option 2>&1)
status=$?
[ "$status" -eq 2 ] || fail "an unknown option ended with $status: $out"
case $out in "quorix: unknown option or argument: --no-such-option"*) ;; *) fail "an unknown option said: $out" ;; esac
echo "ok: --help, --version and an unknown option answer on the terminal without a display"

# No display at all: one line in the session's language, and no abort.
out=$(run 2>&1)
status=$?
[ "$status" -eq 1 ] || fail "without a display it ended with $status: $out"
[ "$out" = "quorix: no display was found. Start it from within a desktop session" ] ||
  fail "without a display it said: $out"
out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM LANG=ja_JP.UTF-8 LC_ALL= LANGUAGE= "$quorix" 2>&1)
[ "$out" = "quorix: ディスプレイが見つかりません。デスクトップのセッションの中で起動してください" ] ||
  fail "without a display, in Japanese, it said: $out"
echo "ok: without a display, one line says so, and the program ends with 1"

# Qt's own options are Qt's: the window opens on the platform and with the
# style asked for, laid out right to left; an unknown option after them is
# still refused.
# A copy of its own, so that its list is kept beside it, not in the build.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$quorix" "$work/quorix"
HOME=$work XDG_CONFIG_HOME=$work/config QUORIX_TRACE_FILE=$work/trace \
  timeout 3 env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$work/quorix" -platform offscreen -style=fusion \
  -reverse -session 1234_5 >"$work/out" 2>&1
status=$?
[ "$status" -eq 124 ] || fail "with -platform offscreen it ended with $status: $(cat "$work/out")"
for event in "platform offscreen" "style fusion" "layout right-to-left"; do
  grep -q " $event\$" "$work/trace" || fail "no \"$event\" in the trace: $(cat "$work/trace")"
done
out=$(run -platform offscreen --no-such-option 2>&1)
status=$?
[ "$status" -eq 2 ] || fail "an unknown option after Qt's ended with $status: $out"
case $out in "quorix: unknown option or argument: --no-such-option"*) ;; *) fail "after Qt's options it said: $out" ;; esac
echo "ok: Qt's options are taken by Qt, and an unknown one after them is refused"
