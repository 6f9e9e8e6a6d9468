#!/bin/sh
# Runs a command with another zone bound over /etc/localtime, in a private
# mount namespace, so that the machine's own zone is left alone.
#   with_system_zone.sh ZONE COMMAND...
zone=$1
shift
if [ -z "${QUORIX_ZONE_INSIDE:-}" ]; then
  for flags in -m -rm; do
    if unshare $flags true 2>/dev/null; then
      exec env QUORIX_ZONE_INSIDE=1 unshare $flags "$0" "$zone" "$@"
    fi
  done
  echo "SKIPPED: no private mount namespace (unshare -m or -rm) for another system zone"
  exit 77
fi
mount --bind "/usr/share/zoneinfo/$zone" /etc/localtime || exit 1
exec "$@"
