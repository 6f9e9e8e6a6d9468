#!/bin/sh
# Runs a command in a network namespace of its own whose loopback is shaped
# as a busy uplink is: 800 kbit/s through a token bucket, so that datagrams
# sent in a burst wait in the send queue. Root, or root of a user namespace
# (tools/run-tests gives an ordinary user one), may do this.
#   with_busy_loopback.sh COMMAND...
# tc lives in sbin, which an ordinary user's PATH leaves out.
PATH=$PATH:/usr/sbin:/sbin
export PATH
exec unshare -n sh -c '
  ip link set lo up &&
  tc qdisc add dev lo root tbf rate 800kbit burst 3kb latency 2s &&
  exec "$@"' sh "$@"
