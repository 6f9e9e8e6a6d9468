#!/usr/bin/env bash
# Runs a command beside web servers of the tests on loopback, in network
# and mount namespaces of its own: HTTPS with a certificate of a test
# authority, which a private copy over the system's bundle makes the only
# trusted one. A hosts file names them:
#   www.quorix.test        127.0.0.11-13 honest, 125.3 s ahead; 127.0.0.14 7 s further (a liar)
#   behind.quorix.test     127.0.0.21  3 s behind, in RFC 850's form
#   asctime.quorix.test    127.0.0.22  on time, in asctime's form
#   malformed.quorix.test  127.0.0.23  a Date in no form HTTP allows
#   portal.quorix.test     127.0.0.24  a redirect to a login page
#   untrusted.quorix.test  127.0.0.25  a certificate of an authority not trusted
#   other.quorix.test      127.0.0.11  a name the certificate does not carry
#   a/b/c.quorix.test      127.0.0.11-13, one name each, for a fallback list of three
# No NTP server listens anywhere: every NTP request goes unanswered.
# Proxies of the tests that take CONNECT: 127.0.0.30:3128 joins, 127.0.0.31:3128 refuses.
#   nginx.quorix.test      127.0.0.41  nginx from Debian's package, its clock 125 s ahead
#   nginx-behind.quorix.test 127.0.0.42 nginx, its clock 3 s behind
# nginx and libfaketime are unpacked by tools/fetch-ntp-servers, never
# installed; libfaketime shifts nginx's clock alone.
#   with_https_servers.sh SERVERS_DIR COMMAND...
set -u
servers=$1
shift
if [ -z "${QUORIX_HTTPS_INSIDE:-}" ]; then
  command -v certtool >/dev/null || { echo "SKIPPED: no certtool (gnutls-bin)"; exit 77; }
  [ -x "$servers/root/usr/sbin/nginx" ] || { echo "SKIPPED: no unpacked nginx in $servers (tools/fetch-ntp-servers)"; exit 77; }
  exec env QUORIX_HTTPS_INSIDE=1 unshare -nm --propagation private "$0" "$servers" "$@"
fi
PATH=$PATH:/usr/sbin:/sbin
ip link set lo up || exit 1
work=$(mktemp -d)
chmod 755 "$work"
. "$(dirname "$0")/../support/nts_servers.sh"
pids=()
trap '[ ${#pids[@]} -gt 0 ] && kill "${pids[@]}" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
authority=$'cn = "Quorix Test CA"\nca\ncert_signing_key\nexpiration_days = 2'
names=""
for name in www a b c behind asctime malformed portal untrusted nginx nginx-behind; do
  names+=$'\n'"dns_name = \"$name.quorix.test\""
done
server=$'cn = "www.quorix.test"'"$names"$'\ntls_www_server\nsigning_key\nexpiration_days = 2'
nts_certificate "$work" ca "$authority" &&
  nts_certificate "$work" other-ca "${authority/Quorix Test CA/Someone Else CA}" &&
  nts_certificate "$work" good "$server" ca &&
  nts_certificate "$work" untrusted "$server" other-ca || { echo "certtool failed"; exit 1; }
printf '%s\n' "127.0.0.1 localhost" "127.0.0.11 www.quorix.test" "127.0.0.12 www.quorix.test" \
  "127.0.0.13 www.quorix.test" "127.0.0.14 www.quorix.test" "127.0.0.21 behind.quorix.test" \
  "127.0.0.22 asctime.quorix.test" "127.0.0.23 malformed.quorix.test" "127.0.0.24 portal.quorix.test" \
  "127.0.0.25 untrusted.quorix.test" "127.0.0.11 other.quorix.test" "127.0.0.11 a.quorix.test" \
  "127.0.0.12 b.quorix.test" "127.0.0.13 c.quorix.test" "127.0.0.41 nginx.quorix.test" \
  "127.0.0.42 nginx-behind.quorix.test" >"$work/hosts"
mount --bind "$work/hosts" /etc/hosts || exit 1
[ -d /etc/ssl/certs ] || mkdir -p /etc/ssl/certs
mount -t tmpfs -o mode=755 tmpfs /etc/ssl/certs || exit 1
cp "$work/ca.pem" /etc/ssl/certs/ca-certificates.crt

serve() {  # ADDRESS CERTIFICATE OPTION...
  python3 "$(dirname "$0")/../support/https_date_server.py" --address "$1" --port 443 \
    --cert "$work/$2.pem" --key "$work/$2.key" "${@:3}" >"$work/https-$1.log" 2>&1 &
  pids+=($!)
}
for address in 127.0.0.11 127.0.0.12 127.0.0.13; do
  serve "$address" good --offset 125.3
done
serve 127.0.0.14 good --offset 132.3
serve 127.0.0.21 good --offset -3 --form rfc850
serve 127.0.0.22 good --form asctime
serve 127.0.0.23 good --form malformed
serve 127.0.0.24 good --redirect "http://login.hotel.example/portal"
serve 127.0.0.25 untrusted
faketime=$(find "$servers/root/usr/lib" -name libfaketime.so.1 | head -n 1)
nginx_serve() {  # ADDRESS SHIFT
  local dir=$work/nginx-$1
  mkdir -p "$dir"
  cat >"$dir/nginx.conf" <<CONF
daemon off;
master_process off;
# As the user who started it: in a user namespace, where "root" is an
# ordinary user, the default "nobody" is no user it may hand files to.
user root root;
# nginx empties its environment once started; libfaketime reads it again
# every few seconds, and would drop the shift.
env FAKETIME;
env FAKETIME_DONT_RESET;
pid $dir/nginx.pid;
error_log $dir/error.log;
events {}
http {
  access_log off;
  client_body_temp_path $dir/body;
  proxy_temp_path $dir/proxy;
  fastcgi_temp_path $dir/fastcgi;
  uwsgi_temp_path $dir/uwsgi;
  scgi_temp_path $dir/scgi;
  server {
    listen $1:443 ssl;
    ssl_certificate $work/good.pem;
    ssl_certificate_key $work/good.key;
    location / { return 204; }
  }
}
CONF
  LD_PRELOAD=$faketime FAKETIME="$2" FAKETIME_DONT_RESET=1 \
    "$servers/root/usr/sbin/nginx" -p "$dir" -c "$dir/nginx.conf" -e "$dir/error.log" >"$work/nginx-$1.log" 2>&1 &
  pids+=($!)
}
nginx_serve 127.0.0.41 +125
nginx_serve 127.0.0.42 -3
python3 "$(dirname "$0")/../support/connect_proxy.py" --address 127.0.0.30 --port 3128 >"$work/proxy.log" 2>&1 &
pids+=($!)
python3 "$(dirname "$0")/../support/connect_proxy.py" --address 127.0.0.31 --port 3128 --refuse >"$work/refusing.log" 2>&1 &
pids+=($!)
for address in 127.0.0.30:3128 127.0.0.31:3128; do
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/${address%:*}/${address#*:}") 2>/dev/null && break
    sleep 0.05
  done
done
for address in 127.0.0.11 127.0.0.12 127.0.0.13 127.0.0.14 127.0.0.21 127.0.0.22 127.0.0.23 127.0.0.24 127.0.0.25 \
  127.0.0.41 127.0.0.42; do
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/$address/443") 2>/dev/null && break
    sleep 0.05
  done
done

"$@"
status=$?
[ "$status" -eq 0 ] || tail -n 20 "$work"/*.log "$work"/nginx-*/error.log
exit "$status"
