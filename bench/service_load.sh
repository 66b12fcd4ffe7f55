#!/usr/bin/env bash
# The running service under load beside the monitoring plugins (bench/service_load.py): CPU per TCP
# and HTTP run against check_tcp / check_http, throughput of 1,000 tests at 1 s and 10,000 at 60 s,
# private memory of 1,000 loaded tests. Installs Debian's monitoring-plugins-basic when missing,
# builds a release configuration in build-bench (or uses ORL_BUILD_DIR) and runs every scenario.
#   bash bench/service_load.sh [scenario...]     (cpu, throughput, memory; default all)
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -x /usr/lib/nagios/plugins/check_tcp ] || [ ! -x /usr/lib/nagios/plugins/check_http ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends monitoring-plugins-basic >/dev/null
fi
# ORL_BUILD_DIR: an existing build whose staged folder is used as it is.
build=${ORL_BUILD_DIR:-build-bench}
if [ -z "${ORL_BUILD_DIR:-}" ]; then
  cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DORL_BUILD_TESTS=OFF -DORL_BUILD_BENCH=ON >/dev/null
  cmake --build build-bench --target ORL stage -j "$(nproc)" >/dev/null
fi
exec python3 bench/service_load.py --stage "$build/orbeline" "$@"
