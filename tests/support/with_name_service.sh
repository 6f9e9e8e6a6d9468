#!/bin/sh
# Runs a command in network and mount namespaces of its own, where names
# are looked up as on a desktop: a hosts file naming loopback addresses,
# and a resolv.conf whose one name server (127.0.0.1) the command may serve
# or hold silent:
#   time.quorix.test         127.0.0.2
#   xn--2cr010c.quorix.test  127.0.0.2  (時刻.quorix.test)
#   pool.quorix.test         127.0.0.11 to 127.0.0.14, as a pool's name
#   with_name_service.sh COMMAND...
# Root, or root of a user namespace (tools/run-tests gives an ordinary user
# one), may do this.
PATH=$PATH:/usr/sbin:/sbin
export PATH
exec unshare -nm --propagation private sh -c '
  set -e
  hosts=$(mktemp)
  resolv=$(mktemp)
  nsswitch=$(mktemp)
  trap "rm -f $hosts $resolv $nsswitch" EXIT
  printf "%s\n" "127.0.0.1 localhost" "127.0.0.2 time.quorix.test" \
    "127.0.0.2 xn--2cr010c.quorix.test" "127.0.0.11 pool.quorix.test" \
    "127.0.0.12 pool.quorix.test" "127.0.0.13 pool.quorix.test" "127.0.0.14 pool.quorix.test" >"$hosts"
  # A search domain, as many networks hand out: each name is asked twice.
  printf "%s\n" "nameserver 127.0.0.1" "search corp.quorix.test" >"$resolv"
  # The hosts file and the name server alone: no systemd-resolved or mDNS
  # of the machine answers in their place.
  printf "%s\n" "hosts: files dns" >"$nsswitch"
  mount --bind "$nsswitch" /etc/nsswitch.conf
  mount --bind "$hosts" /etc/hosts
  mount --bind "$resolv" /etc/resolv.conf
  ip link set lo up
  "$@"' sh "$@"
