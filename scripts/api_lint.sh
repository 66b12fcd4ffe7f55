#!/usr/bin/env bash
# Lints the JSON API's OpenAPI document (a file written by the api.endtoend trial) with @redocly/cli,
# installed with npm into a cache outside the checkout (ORL_NPM_CACHE, default
# /var/cache/orbeline-tests/npm). When the npm registry cannot be reached the lint is skipped: exit 77,
# which ctest reports as skipped.
set -euo pipefail
document=$1
cache=${ORL_NPM_CACHE:-/var/cache/orbeline-tests/npm}
cli=$cache/node_modules/.bin/redocly
if [ ! -x "$cli" ]; then
  if ! command -v npm >/dev/null 2>&1; then
    echo "api lint skipped: npm is not installed"
    exit 77
  fi
  mkdir -p "$cache"
  if ! timeout 600 npm install --prefix "$cache" --no-audit --no-fund --loglevel=error @redocly/cli@2 \
      >"$cache/install.log" 2>&1; then
    echo "api lint skipped: @redocly/cli could not be installed (npm registry unreachable?), see $cache/install.log"
    exit 77
  fi
fi
if [ ! -s "$document" ]; then
  echo "no document at $document (run api.endtoend first)" >&2
  exit 1
fi
exec "$cli" lint "$document"
