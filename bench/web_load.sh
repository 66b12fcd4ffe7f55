#!/usr/bin/env bash
# Requests per second of the web interface under load from wrk on loopback: the status feed with
# 1,000 tests in the list, and two static files. Installs wrk (Debian) when missing, builds a release
# configuration in build-bench, starts orl_web_loadserver and prints wrk's summary for each URL.
#   bash bench/web_load.sh [DURATION_SECONDS] [CONNECTIONS]
set -euo pipefail
cd "$(dirname "$0")/.."
duration=${1:-10}
connections=${2:-32}
threads=$(nproc)
if ! command -v wrk >/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends wrk
fi
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DORL_BUILD_TESTS=OFF -DORL_BUILD_BENCH=ON >/dev/null
cmake --build build-bench --target orl_web_loadserver -j "$threads" >/dev/null

out=$(mktemp)
build-bench/bench/orl_web_loadserver 1000 0 >"$out" &
server=$!
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; rm -f "$out"' EXIT
for _ in $(seq 100); do
  grep -q '^port ' "$out" && break
  sleep 0.1
done
port=$(sed -n 's/^port //p' "$out")
[ -n "$port" ] || { echo "the load server did not start" >&2; exit 1; }
echo "load server with 1000 tests on 127.0.0.1:$port; wrk -t$threads -c$connections -d${duration}s on $(nproc) CPUs"
for path in /getserverstatus /images/sServerGood.gif /library/default.css; do
  echo "== $path"
  wrk -t"$threads" -c"$connections" -d"${duration}s" --latency "http://127.0.0.1:$port$path" | sed -n '/Latency\|Requests\/sec\|Transfer\/sec\|Non-2xx\|Socket errors\|50%\|99%/p'
done
