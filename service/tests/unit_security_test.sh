#!/usr/bin/env bash
# Rates the unit ORLWeb.service that orl_unitfile writes for /opt/orbeline/ORL with systemd's own
# security analysis (offline: no running systemd needed) and fails when the overall exposure is above
# the limit. Prints the figure. Exit 77 (skipped) without a systemd-analyze that knows --offline.
#   unit_security_test.sh ORL_UNITFILE LIMIT
set -euo pipefail
unitfile_tool=$1
limit=$2
command -v systemd-analyze >/dev/null || { echo "SKIP: no systemd-analyze"; exit 77; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$unitfile_tool" /opt/orbeline/ORL "$tmp/ORLWeb.service"
if ! systemd-analyze security --offline=true "$tmp/ORLWeb.service" >"$tmp/out" 2>"$tmp/err"; then
  if grep -q "unrecognized option\|Unknown option" "$tmp/err"; then echo "SKIP: systemd-analyze has no --offline"; exit 77; fi
  cat "$tmp/err" >&2
  exit 1
fi
line=$(grep 'Overall exposure level for ORLWeb.service' "$tmp/out" || true)
[[ -n $line ]] || { cat "$tmp/out" "$tmp/err" >&2; echo "FAIL: no overall exposure in the analysis" >&2; exit 1; }
score=$(sed -n 's/.*ORLWeb.service: \([0-9.]*\).*/\1/p' <<<"$line")
echo "ORLWeb.service exposure (offline): $score (limit $limit)"
# The warnings about the unit's own text (unknown settings, bad values) must be none.
if [[ -s $tmp/err ]]; then cat "$tmp/err" >&2; echo "FAIL: systemd-analyze warned about the unit" >&2; exit 1; fi
awk -v s="$score" -v l="$limit" 'BEGIN { exit !(s + 0 <= l + 0) }' || {
  grep '✗' "$tmp/out" >&2 || true
  echo "FAIL: exposure $score is above $limit" >&2
  exit 1
}
