#!/bin/sh
# Runs a command in network and mount namespaces of its own, on a loopback
# of one family, with a hosts file that names loopback addresses:
#   only-ipv6.quorix.test  ::1
#   both.quorix.test       127.0.0.1 and ::1
#   with_loopback.sh ipv6-only|ipv4-only COMMAND...
# ipv6-only takes 127.0.0.1/8 off lo, so that IPv4 has no route at all, as
# on a network with IPv6 alone; ipv4-only turns IPv6 off on lo, as on a
# machine without it. Root, or root of a user namespace (tools/run-tests
# gives an ordinary user one), may do this.
mode=$1
shift
case "$mode" in
  ipv6-only | ipv4-only) ;;
  *) echo "usage: with_loopback.sh ipv6-only|ipv4-only COMMAND..." >&2; exit 2 ;;
esac
# ip and sysctl live in sbin, which an ordinary user's PATH leaves out.
PATH=$PATH:/usr/sbin:/sbin
export PATH
exec unshare -nm --propagation private sh -c '
  set -e
  mode=$1
  shift
  hosts=$(mktemp)
  trap "rm -f $hosts" EXIT
  printf "%s\n" "127.0.0.1 localhost" "::1 localhost ip6-localhost ip6-loopback" \
    "::1 only-ipv6.quorix.test" "127.0.0.1 both.quorix.test" "::1 both.quorix.test" >"$hosts"
  mount --bind "$hosts" /etc/hosts
  ip link set lo up
  if [ "$mode" = ipv6-only ]; then
    ip addr del 127.0.0.1/8 dev lo
  else
    sysctl -q -w net.ipv6.conf.lo.disable_ipv6=1
  fi
  "$@"' sh "$mode" "$@"
