#!/usr/bin/env bash
# Runs a command beside real NTS servers (tests/support/nts_servers.sh says
# which), in network and mount namespaces of its own.
#   with_nts_servers.sh SERVERS_DIR COMMAND...
set -u
servers=$1
shift
if [ -z "${QUORIX_NTS_INSIDE:-}" ]; then
  if [ ! -x "$servers/root/usr/sbin/chronyd" ]; then
    echo "SKIPPED: no unpacked chrony in $servers (tools/fetch-ntp-servers)"
    exit 77
  fi
  exec env QUORIX_NTS_INSIDE=1 unshare -nm --propagation private "$0" "$servers" "$@"
fi
PATH=$PATH:/usr/sbin:/sbin
ip link set lo up || exit 1
work=$(mktemp -d)
chmod 755 "$work"
. "$(dirname "$0")/../support/nts_servers.sh"
trap '[ ${#nts_server_pids[@]} -gt 0 ] && kill "${nts_server_pids[@]}" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
start_nts_servers "$work" "$servers" || exit 1

"$@"
status=$?
[ "$status" -eq 0 ] || tail -n 20 "$work"/*.log
exit "$status"
