#!/usr/bin/env bash
# Crash safety trial: scripts/kill9_trial.sh [KILLS] [BUILD_DIR] (defaults 50 and build). Starts ORL
# from a copy of BUILD_DIR/orbeline on a free loopback port with 200 TCP tests every 5 s against
# loopback servers, changes tests through the web interface and kills ORL with SIGKILL KILLS times at
# random moments; after each kill every table file must pass PRAGMA integrity_check, ORL must start
# again and every answered change must still be stored. Prints one PASS or FAIL line at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
kills=${1:-50}
build=${2:-build}
if [[ ! -x $build/orbeline/ORL ]]; then
  echo "kill9_trial: FAIL ($build/orbeline/ORL is missing; build first)"
  exit 1
fi
exec python3 scripts/kill9_trial.py "$kills" "$build/orbeline"
