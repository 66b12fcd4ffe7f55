#!/usr/bin/env bash
# Installs what is missing, builds, stages the program folder in build/orbeline and runs ORL in the
# foreground (web interface on port 1529 unless the settings say otherwise). Ctrl+C stops it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
exec build/orbeline/ORL "$@"
