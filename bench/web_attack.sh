#!/usr/bin/env bash
# The web interface under hostile load, and its status feed beside nginx, all on loopback:
#   1. 500 slow connections from 127.0.0.2 (a header line every 20 s, or nothing at all) while
#      127.0.0.1 fetches /getserverstatus: latency percentiles (goal: p99 under 1 s);
#   2. 2,000 concurrent connections: every one gets a page or a 503 (from one address, and spread
#      over 20 addresses);
#   3. /getserverstatus with 1,000 tests against nginx serving the very same bytes as a static file,
#      wrk -t2 -c16 each (goal: at least half of nginx's rate).
# Installs wrk and nginx (Debian) when missing. nginx runs as its own process with its own
# configuration and prefix in a temporary folder on a free loopback port; a system nginx is not used.
#   bash bench/web_attack.sh [SLOW_SECONDS] [WRK_SECONDS]
# BUILD_DIR names a build folder that already holds orl_web_loadserver (default: a Release build in
# build-bench).
set -euo pipefail
cd "$(dirname "$0")/.."
slow_seconds=${1:-60}
wrk_seconds=${2:-10}

missing=()
command -v wrk >/dev/null || missing+=(wrk)
[ -x /usr/sbin/nginx ] || command -v nginx >/dev/null || missing+=(nginx-light)
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

if [ -z "${BUILD_DIR:-}" ]; then
  BUILD_DIR=build-bench
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORL_BUILD_TESTS=OFF -DORL_BUILD_BENCH=ON >/dev/null
  cmake --build "$BUILD_DIR" --target orl_web_loadserver -j "$(nproc)" >/dev/null
fi

work=$(mktemp -d)
server=
nginx_pid=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null || true
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A loopback port below the system's range of outgoing source ports (so no connection of any other
# program takes it between this choice and nginx's bind) that nothing listens on now.
free_port() {
  python3 - <<'PY'
import socket
low = int(open("/proc/sys/net/ipv4/ip_local_port_range").read().split()[0])
for port in range(max(1024, low - 2000), low):
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            continue
    print(port)
    break
PY
}

"$BUILD_DIR"/bench/orl_web_loadserver 1000 0 >"$work/server.out" &
server=$!
for _ in $(seq 300); do
  grep -q '^port ' "$work/server.out" && break
  sleep 0.1
done
port=$(sed -n 's/^port //p' "$work/server.out")
[ -n "$port" ] || { echo "the load server did not start" >&2; exit 1; }
echo "ORL web interface with 1000 tests on 127.0.0.1:$port ($(nproc) CPUs)"

status=0
echo "== slow connections"
python3 bench/web_attack.py slow "$port" "$slow_seconds" 500 || status=1
echo "== burst"
python3 bench/web_attack.py burst "$port" 2000 1 || status=1
python3 bench/web_attack.py burst "$port" 2000 20 || status=1

echo "== status feed beside nginx (same bytes), wrk -t2 -c16 -d${wrk_seconds}s"
mkdir -p "$work/nginx/html" "$work/nginx/logs"
curl -sf -o "$work/nginx/html/getserverstatus" "http://127.0.0.1:$port/getserverstatus" ||
  python3 -c "import urllib.request,sys; sys.stdout.buffer.write(urllib.request.urlopen('http://127.0.0.1:$port/getserverstatus').read())" \
    >"$work/nginx/html/getserverstatus"
bytes=$(stat -c %s "$work/nginx/html/getserverstatus")
chmod 755 "$work" "$work/nginx" "$work/nginx/html"  # nginx's workers run as an unprivileged user
chmod 644 "$work/nginx/html/getserverstatus"
nport=$(free_port)
cat >"$work/nginx/nginx.conf" <<EOF
daemon off;
worker_processes auto;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/nginx/tmp;
  proxy_temp_path $work/nginx/tmp;
  fastcgi_temp_path $work/nginx/tmp;
  uwsgi_temp_path $work/nginx/tmp;
  scgi_temp_path $work/nginx/tmp;
  server {
    listen 127.0.0.1:$nport;
    root $work/nginx/html;
    location = /getserverstatus { default_type text/html; }
  }
}
EOF
"$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
for _ in $(seq 100); do
  python3 -c "import socket; socket.create_connection(('127.0.0.1',$nport),1)" 2>/dev/null && break
  sleep 0.1
done
rate() {
  wrk -t2 -c16 -d"${wrk_seconds}s" --latency "$1" | tee "$work/wrk.out" | sed -n '/Latency  \|Requests\/sec\|Non-2xx\|Socket errors\|99%/p' >&2
  sed -n 's/^Requests\/sec: *//p' "$work/wrk.out"
}
echo "feed: $bytes bytes"
echo "-- ORL /getserverstatus"
orl_rate=$(rate "http://127.0.0.1:$port/getserverstatus")
echo "-- nginx, the same bytes as a file"
nginx_rate=$(rate "http://127.0.0.1:$nport/getserverstatus")
python3 -c "o=$orl_rate; n=$nginx_rate; print('feed: ORL %.0f requests/s, nginx %.0f requests/s, ratio %.2f (goal 0.50)' % (o, n, o / n))"
# The server's own cost without the feed's: one small static file from both.
mkdir -p "$work/nginx/html/library"
cp web/vtpages/library/default.css "$work/nginx/html/library/"
chmod -R a+rX "$work/nginx/html"
echo "-- ORL /library/default.css"
orl_css=$(rate "http://127.0.0.1:$port/library/default.css")
echo "-- nginx /library/default.css"
nginx_css=$(rate "http://127.0.0.1:$nport/library/default.css")
python3 -c "o=$orl_css; n=$nginx_css; print('static file: ORL %.0f requests/s, nginx %.0f requests/s, ratio %.2f' % (o, n, o / n))"
exit $status
