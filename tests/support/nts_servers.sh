# Real NTS servers for the tests, sourced by bash scripts that run in
# network and mount namespaces of their own: chronyd from Debian's package
# (unpacked by tools/fetch-ntp-servers, never installed) with certificates
# made here by certtool. The test's certificate authority becomes the
# system's only trusted one, the way an administrator would make a machine
# trust one: a private copy over /etc/ssl/certs/ca-certificates.crt. A hosts
# file names the servers:
#   nts.quorix.test    127.0.0.1  key exchange on 4460, NTP on 123
#   other.quorix.test  127.0.0.1  the same server under a name its
#                                 certificate does not carry
#   plain.quorix.test  127.0.0.3  where the server on 4461 sends NTP requests
#                                 (port 1123); the caller serves it
#   dual.quorix.test   ::1 first, then 127.0.0.1, where alone it serves
# and the key exchanges on 4462 and 4463 show an expired certificate and one
# whose issuer is not trusted. gnutls-serv, with the good certificate,
# echoes what it is sent: on 4464 over TLS 1.2 only, on 4465 over TLS 1.3
# with no ALPN, on 4466 refusing any protocol but "other" (ALPN). No chronyd may set the clock: each runs with
# -x and without CAP_SYS_TIME.
#   start_nts_servers WORK_DIR SERVERS_DIR   (chronyd's pids in nts_server_pids)

nts_server_pids=()

nts_certificate() {  # WORK NAME TEMPLATE [SIGNER]
  local work=$1 name=$2 template=$3 signer=${4:-}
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

nts_serve() {  # WORK SERVERS NAME NTP_PORT NTS_KE_PORT CERTIFICATE [MORE_CONFIG]
  local work=$1 servers=$2 name=$3
  cat >"$work/$name.conf" <<CONF
local stratum 8
allow 127.0.0.1
bindaddress 127.0.0.1
port $4
ntsport $5
ntsservercert $work/$6.pem
ntsserverkey $work/$6.key
ntsprocesses 0
cmdport 0
bindcmdaddress /
pidfile $work/$name.pid
${7:-}
CONF
  "$nts_root/tools/without-clock-right" "$servers/root/usr/sbin/chronyd" -4 -x -u root -d \
    -f "$work/$name.conf" -L 0 >"$work/$name.log" 2>&1 &
  nts_server_pids+=($!)
}

nts_echo() {  # PORT PRIORITY [OPTION...]
  gnutls-serv --echo --disable-client-cert --port "$1" --priority "$2" --x509certfile "$work/good.pem" \
    --x509keyfile "$work/good.key" "${@:3}" >"$work/gnutls-$1.log" 2>&1 &
  nts_server_pids+=($!)
}

start_nts_servers() {
  local work=$1 servers=$2
  [ -x "$servers/root/usr/sbin/chronyd" ] || { echo "no unpacked chrony in $servers"; return 1; }
  command -v certtool >/dev/null || { echo "no certtool (gnutls-bin)"; return 1; }
  local authority=$'cn = "Quorix Test CA"\nca\ncert_signing_key\nexpiration_days = 2'
  local server=$'cn = "nts.quorix.test"\ndns_name = "nts.quorix.test"\ndns_name = "dual.quorix.test"\ntls_www_server\nsigning_key\nexpiration_days = 2'
  local expired=$'cn = "nts.quorix.test"\ndns_name = "nts.quorix.test"\ntls_www_server\nsigning_key\nactivation_date = "2020-01-01 00:00:00 UTC"\nexpiration_date = "2020-12-31 00:00:00 UTC"'
  nts_certificate "$work" ca "$authority" &&
    nts_certificate "$work" other-ca "${authority/Quorix Test CA/Someone Else CA}" &&
    nts_certificate "$work" good "$server" ca &&
    nts_certificate "$work" expired "$expired" ca &&
    nts_certificate "$work" untrusted "$server" other-ca || { echo "certtool failed"; return 1; }

  printf '%s\n' "127.0.0.1 localhost" "127.0.0.1 nts.quorix.test" "127.0.0.1 other.quorix.test" \
    "127.0.0.3 plain.quorix.test" "::1 dual.quorix.test" "127.0.0.1 dual.quorix.test" >"$work/nts-hosts"
  mount --bind "$work/nts-hosts" /etc/hosts || return 1
  [ -d /etc/ssl/certs ] || mkdir -p /etc/ssl/certs
  mount -t tmpfs -o mode=755 tmpfs /etc/ssl/certs || return 1
  cp "$work/ca.pem" /etc/ssl/certs/ca-certificates.crt

  nts_serve "$work" "$servers" good 123 4460 good
  nts_serve "$work" "$servers" pointing 1123 4461 good "ntsntpserver plain.quorix.test"
  nts_serve "$work" "$servers" expired 2123 4462 expired
  nts_serve "$work" "$servers" untrusted 3123 4463 untrusted
  nts_echo 4464 "NORMAL:-VERS-ALL:+VERS-TLS1.2" --alpn=ntske/1
  nts_echo 4465 "NORMAL:-VERS-ALL:+VERS-TLS1.3"
  nts_echo 4466 "NORMAL:-VERS-ALL:+VERS-TLS1.3" --alpn=other --alpn-fatal
  local port
  for port in 4460 4461 4462 4463 4464 4465 4466; do
    for _ in $(seq 100); do
      (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
      sleep 0.05
    done
  done
}
nts_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
