#!/usr/bin/env bash
# Prints the path of axe-core's browser script (axe.min.js), installing the npm package axe-core into a
# cache outside the checkout first when needed (ORL_NPM_CACHE, default /var/cache/orbeline-tests/npm).
# The browser trials inject it into every page they visit. Exit 77 when npm or the registry is not
# available, so a caller can report the audit as skipped.
set -euo pipefail
cache=${ORL_NPM_CACHE:-/var/cache/orbeline-tests/npm}
script=$cache/node_modules/axe-core/axe.min.js
if [ ! -s "$script" ]; then
  if ! command -v npm >/dev/null 2>&1; then
    echo "axe-core not available: npm is not installed" >&2
    exit 77
  fi
  mkdir -p "$cache"
  if ! timeout 600 npm install --prefix "$cache" --no-audit --no-fund --loglevel=error axe-core@4 \
      >"$cache/axe-install.log" 2>&1; then
    echo "axe-core could not be installed (npm registry unreachable?), see $cache/axe-install.log" >&2
    exit 77
  fi
fi
echo "$script"
