#!/usr/bin/env bash
# Installs what is missing, then builds and runs the whole test suite three times: a normal build,
# an AddressSanitizer + UndefinedBehaviorSanitizer build, and a ThreadSanitizer build of the tests
# labelled "concurrency". After the normal build the Debian packages are built and checked, with dpkg
# in a throw-away root and then under systemd in a booted Debian 12 container. Then the
# proof runs: every fuzz target for 60 s, a short kill -9 trial and a 300 s soak of the normal and of
# the sanitizer build; each prints one PASS or FAIL line, and any FAIL fails the script at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=$(nproc)

echo "== normal build"
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
(cd build && ctest -j "$jobs" --output-on-failure --timeout 600)

echo "== Debian package"
bash scripts/package_test.sh build

echo "== The packages under a live systemd (booted container)"
bash scripts/container_test.sh build

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
bash scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DORL_SANITIZE=ON -DORL_BUILD_BENCH=OFF
(cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest -j "$jobs" --output-on-failure --timeout 900)

echo "== ThreadSanitizer build (concurrency tests)"
bash scripts/build.sh build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORL_TSAN=ON -DORL_BUILD_BENCH=OFF
(cd build-tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest -j "$jobs" -L concurrency --output-on-failure --timeout 900)

echo "== Proof: fuzzing, kill -9 trial, soak"
proof=()
bash scripts/fuzz.sh 60 || proof+=(fuzz)
bash scripts/kill9_trial.sh 5 build || proof+=(kill9_trial)
bash scripts/soak.sh 300 build || proof+=(soak)
bash scripts/soak.sh 300 build-asan || proof+=(soak-asan)
if ((${#proof[@]})); then
  echo "proof: FAIL (${proof[*]})"
  exit 1
fi
echo "proof: PASS"
