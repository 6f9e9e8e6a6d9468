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
