#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ with clang and libFuzzer (AddressSanitizer and UBSan on) in
# build-fuzz/ and runs each for SECONDS (default 60): scripts/fuzz.sh [SECONDS]. Long runs: a larger
# number. Each target starts from its seed corpus (fuzz/corpus/NAME) and the cases of earlier crashes
# (fuzz/regressions/NAME); what it finds new goes to build-fuzz/fuzz/work/NAME, not into the repository.
# A crash fails the run and leaves its input as build-fuzz/fuzz/crashes/NAME-crash-*: fix the fault,
# then copy the input into fuzz/regressions/NAME/, where the normal test suite replays it (ctest fuzz.NAME).
set -uo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
dir=build-fuzz
launcher=()
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(pwd)} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
mkdir -p "$dir"
if ! cmake -S . -B "$dir" -G Ninja "${launcher[@]}" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORL_FUZZ=ON -DORL_SANITIZE=ON -DORL_BUILD_TESTS=OFF \
    -DORL_BUILD_BENCH=OFF -DORL_BUILD_CLIENT_DEB=OFF >"$dir/configure.log" 2>&1 ||
   ! cmake --build "$dir" -j "$(nproc)" --target orl_fuzz_all; then
  tail -20 "$dir/configure.log"
  echo "fuzz: FAIL (the fuzz targets did not build)"
  exit 1
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
rm -rf "$dir/fuzz/crashes"  # inputs of an earlier run: kept in fuzz/regressions once fixed
mkdir -p "$dir/fuzz/crashes"
failed=()
summary=()
while read -r name; do
  [[ -z $name ]] && continue
  work=$dir/fuzz/work/$name
  mkdir -p "$work" "fuzz/regressions/$name"
  log=$dir/fuzz/$name.log
  # -rss_limit_mb: one input must not take more memory than a service would ever get.
  "$dir/fuzz/orl_fuzz_$name" -max_total_time="$seconds" -print_final_stats=1 -rss_limit_mb=2048 -timeout=20 \
    -artifact_prefix="$dir/fuzz/crashes/$name-" "$work" "fuzz/corpus/$name" "fuzz/regressions/$name" \
    >"$log" 2>&1
  rc=$?
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
  corpus=$(ls "$work" | wc -l)
  if ((rc != 0)); then
    failed+=("$name")
    echo "---- $name: libFuzzer ended with $rc; the end of $log:"
    tail -40 "$log"
    summary+=("$name FAIL (${runs:-?} executions)")
  else
    summary+=("$name ${runs:-?} executions, $corpus new inputs")
  fi
  echo "fuzz $name: rc=$rc executions=${runs:-?} new-corpus=$corpus"
done <"$dir/fuzz/targets.txt"

printf '  %s\n' "${summary[@]}"
if ((${#failed[@]})); then
  echo "fuzz: FAIL (${failed[*]}; inputs in $dir/fuzz/crashes/)"
  exit 1
fi
echo "fuzz: PASS (${#summary[@]} targets, ${seconds} s each)"
