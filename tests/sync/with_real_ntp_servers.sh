#!/bin/sh
# Runs a command beside two real NTP servers from Debian's packages,
# unpacked by tools/fetch-ntp-servers, in a network namespace of its own:
# chronyd serving its local clock at stratum 10 on 127.0.0.1 port 11123,
# and ntpsec's ntpd, which has no source and so answers as unsynchronised,
# on port 123. Neither may set the clock: chronyd runs with -x, and both
# without CAP_SYS_TIME.
#   with_real_ntp_servers.sh SERVERS_DIR COMMAND...
servers=$1
shift
if [ -z "${QUORIX_NTP_INSIDE:-}" ]; then
  if [ ! -x "$servers/root/usr/sbin/chronyd" ] || [ ! -x "$servers/root/usr/sbin/ntpd" ]; then
    echo "SKIPPED: no unpacked chrony and ntpsec in $servers (tools/fetch-ntp-servers)"
    exit 77
  fi
  exec env QUORIX_NTP_INSIDE=1 unshare -n "$0" "$servers" "$@"
fi
ip link set lo up || exit 1

work=$(mktemp -d)
chmod 755 "$work"
cat >"$work/chrony.conf" <<CONF
port 11123
bindaddress 127.0.0.1
allow 127.0.0.1
local stratum 10
cmdport 0
pidfile $work/chronyd.pid
driftfile $work/chrony.drift
CONF
cat >"$work/ntp.conf" <<CONF
driftfile $work/ntp.drift
restrict default kod limited nomodify nopeer noquery
restrict 127.0.0.1
CONF

without_the_right="$(dirname "$0")/../../tools/without-clock-right"
$without_the_right "$servers/root/usr/sbin/chronyd" -x -d -u root -f "$work/chrony.conf" \
  >"$work/chronyd.log" 2>&1 &
chronyd=$!
$without_the_right "$servers/root/usr/sbin/ntpd" -n -c "$work/ntp.conf" -I lo \
  >"$work/ntpd.log" 2>&1 &
ntpd=$!
sleep 1.5

QUORIX_CHRONY_PORT=11123 QUORIX_NTPSEC_PORT=123 "$@"
status=$?
[ "$status" -eq 0 ] || cat "$work/chronyd.log" "$work/ntpd.log"
kill "$chronyd" "$ntpd" 2>/dev/null
wait 2>/dev/null
rm -rf "$work"
exit "$status"
