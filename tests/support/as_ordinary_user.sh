#!/bin/sh
# Runs a command as an ordinary user would: root may write any folder, so a
# test of what happens where the user may not write has to drop it. As root,
# the command runs as nobody; in a user namespace where this account is
# root (an ordinary user's test run), it keeps the account and loses every
# capability, which leaves it the rights of the account's owner.
#   as_ordinary_user.sh COMMAND...
if [ "$(id -u)" -ne 0 ]; then
  exec "$@"
fi
if awk '$1 == 0 && $3 > 65534 { found = 1 } END { exit !found }' /proc/self/uid_map; then
  exec setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all "$@"
fi
exec setpriv --inh-caps=-all --bounding-set=-all "$@"
