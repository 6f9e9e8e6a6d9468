#!/usr/bin/env bash
# Runs a command beside real NTS servers: chronyd from Debian's package
# (unpacked by tools/fetch-ntp-servers, never installed) with certificates
# made here by certtool, in network and mount namespaces of their own. The
# command trusts the test's certificate authority the way an administrator
# would make a machine trust one: it alone is the system's trust store
# (/etc/ssl/certs/ca-certificates.crt, a private copy over the machine's).
# A hosts file names the servers:
#   nts.quorix.test    127.0.0.1  chronyd, key exchange on 4460, NTP on 123
#   other.quorix.test  127.0.0.1  the same server under a name its
#                                 certificate does not carry
#   plain.quorix.test  127.0.0.3  where the server on 4461 sends NTP requests
#                                 (port 1123); the command serves it
# and the key exchanges on 4462 and 4463 show an expired certificate and one
# whose issuer is not trusted. No chronyd may set the clock: each runs with
# -x and without CAP_SYS_TIME.
#   with_nts_servers.sh SERVERS_DIR COMMAND...
set -u
servers=$1
shift
if [ -z "${QUORIX_NTS_INSIDE:-}" ]; then
  if [ ! -x "$servers/root/usr/sbin/chronyd" ]; then
    echo "SKIPPED: no unpacked chrony in $servers (tools/fetch-ntp-servers)"
    exit 77
  fi
  command -v certtool >/dev/null || { echo "SKIPPED: no certtool (gnutls-bin)"; exit 77; }
  exec env QUORIX_NTS_INSIDE=1 unshare -nm --propagation private "$0" "$servers" "$@"
fi
PATH=$PATH:/usr/sbin:/sbin
ip link set lo up || exit 1

work=$(mktemp -d)
chmod 755 "$work"
pids=()
cleanup() {
  [ ${#pids[@]} -gt 0 ] && kill "${pids[@]}" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# A certificate authority, and one the command does not trust.
certificate() {  # NAME TEMPLATE_LINES SIGNER
  local name=$1 template=$2 signer=${3:-}
  certtool --generate-privkey --key-type=ecdsa --outfile "$work/$name.key" 2>/dev/null || return 1
  printf '%s\n' "$template" >"$work/$name.cfg"
  if [ -z "$signer" ]; then
    certtool --generate-self-signed --load-privkey "$work/$name.key" --template "$work/$name.cfg" \
      --outfile "$work/$name.pem" 2>/dev/null
  else
    certtool --generate-certificate --load-privkey "$work/$name.key" --template "$work/$name.cfg" \
      --load-ca-certificate "$work/$signer.pem" --load-ca-privkey "$work/$signer.key" \
      --outfile "$work/$name.pem" 2>/dev/null
  fi
}
authority=$'cn = "Quorix Test CA"\nca\ncert_signing_key\nexpiration_days = 2'
server=$'cn = "nts.quorix.test"\ndns_name = "nts.quorix.test"\ntls_www_server\nsigning_key\nexpiration_days = 2'
expired=$'cn = "nts.quorix.test"\ndns_name = "nts.quorix.test"\ntls_www_server\nsigning_key\nactivation_date = "2020-01-01 00:00:00 UTC"\nexpiration_date = "2020-12-31 00:00:00 UTC"'
certificate ca "$authority" &&
  certificate other-ca "${authority/Quorix Test CA/Someone Else CA}" &&
  certificate good "$server" ca &&
  certificate expired "$expired" ca &&
  certificate untrusted "$server" other-ca || { echo "certtool failed"; exit 1; }

printf '%s\n' "127.0.0.1 localhost" "127.0.0.1 nts.quorix.test" "127.0.0.1 other.quorix.test" \
  "127.0.0.3 plain.quorix.test" >"$work/hosts"
mount --bind "$work/hosts" /etc/hosts || exit 1
[ -d /etc/ssl/certs ] || mkdir -p /etc/ssl/certs
mount -t tmpfs -o mode=755 tmpfs /etc/ssl/certs || exit 1
cp "$work/ca.pem" /etc/ssl/certs/ca-certificates.crt

without_the_right="$(dirname "$0")/../../tools/without-clock-right"
serve() {  # NAME NTP_PORT NTS_KE_PORT CERTIFICATE [MORE_CONFIG]
  cat >"$work/$1.conf" <<CONF
local stratum 8
allow 127.0.0.1
bindaddress 127.0.0.1
port $2
ntsport $3
ntsservercert $work/$4.pem
ntsserverkey $work/$4.key
ntsprocesses 0
cmdport 0
bindcmdaddress /
pidfile $work/$1.pid
${5:-}
CONF
  $without_the_right "$servers/root/usr/sbin/chronyd" -x -u root -d -f "$work/$1.conf" -L 0 \
    >"$work/$1.log" 2>&1 &
  pids+=($!)
}
serve good 123 4460 good
serve pointing 1123 4461 good "ntsntpserver plain.quorix.test"
serve expired 2123 4462 expired
serve untrusted 3123 4463 untrusted
for port in 4460 4461 4462 4463; do
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    sleep 0.05
  done
done

"$@"
status=$?
[ "$status" -eq 0 ] || tail -n 20 "$work"/*.log
exit "$status"
