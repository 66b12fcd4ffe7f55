#!/usr/bin/env bash
# Soak: scripts/soak.sh [SECONDS] [BUILD_DIR] (defaults 3600 and build). Runs ORL from a copy of
# BUILD_DIR/orbeline with 300 TCP tests every 15 s against loopback servers and a steady web load;
# reports RSS after the warm-up and at the end (pass: drift within 2 MB), sanitizer reports of ORL and
# due runs missed. Against a sanitizer build (BUILD_DIR configured with ORL_SANITIZE or ORL_TSAN) the
# RSS drift is reported but not judged: the sanitizer's quarantine grows by design.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-3600}
build=${2:-build}
if [[ ! -x $build/orbeline/ORL ]]; then
  echo "soak: FAIL ($build/orbeline/ORL is missing; build first)"
  exit 1
fi
mode=plain
if grep -Eq '^ORL_(SANITIZE|TSAN):BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
  mode=sanitized
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
fi
exec python3 scripts/soak.py "$seconds" "$build/orbeline" "$mode"
