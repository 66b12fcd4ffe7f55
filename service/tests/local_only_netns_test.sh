#!/usr/bin/env bash
# The web interface without a user name answers clients on its own machine only, over real sockets:
# ORL runs in a network namespace of its own (10.200.0.1), a client in a second one (10.200.0.2)
# reaches it over a veth pair. Both namespaces exist only for this test; nothing of this machine's own
# network is used. Skips (exit 77) where network namespaces cannot be made.
#   local_only_netns_test.sh ORL ORL_MKDB VTPAGES_DIR
set -euo pipefail
orl=$1 mkdb=$2 vtpages=$3

skip() { echo "SKIP: $*"; exit 77; }
[[ $(id -u) == 0 ]] || skip "network namespaces need root"
command -v ip >/dev/null || skip "ip (iproute2) is not installed"
command -v curl >/dev/null || skip "curl is not installed"

server=orl-srv-$$ client=orl-cli-$$
tmp=$(mktemp -d)
pid=
cleanup() {
  if [[ -n $pid ]]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  ip netns del "$server" 2>/dev/null || true
  ip netns del "$client" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
ip netns add "$server" 2>/dev/null || skip "ip netns add is not available here"
ip netns add "$client"
ip link add "v$$a" netns "$server" type veth peer name "v$$b" netns "$client"
ip -n "$server" addr add 10.200.0.1/24 dev "v$$a"
ip -n "$client" addr add 10.200.0.2/24 dev "v$$b"
for ns in "$server" "$client"; do ip -n "$ns" link set lo up; done
ip -n "$server" link set "v$$a" up
ip -n "$client" link set "v$$b" up

# A program folder of its own; the namespace has its own ports, so the default port is free.
folder=$tmp/orbeline
mkdir -p "$folder/registry"
cp "$orl" "$folder/ORL"
cp -r "$vtpages" "$folder/vtpages"
"$mkdb" "$folder/database"
hive=$folder/registry/HKEY_LOCAL_MACHINE.reg
write_hive() {  # write_hive [user scrambled-password]
  {
    printf 'Windows Registry Editor Version 5.00\r\n\r\n'
    printf '[HKEY_LOCAL_MACHINE\\Software\\YAR Software, Inc.\\Orbeline\\Settings]\r\n'
    if (($#)); then printf '"Username"="%s"\r\n"Password"="%s"\r\n' "$1" "$2"; fi
  } >"$hive"
}

start() {
  ip netns exec "$server" env DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/orl-test-bus "$folder/ORL" \
    >"$tmp/out" 2>&1 &
  pid=$!
  for _ in $(seq 600); do
    ip netns exec "$server" curl -s -o /dev/null http://127.0.0.1:1529/getserverstatus && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "ORL did not start:" >&2
  cat "$tmp/out" >&2
  exit 1
}
stop() { kill -TERM "$pid"; wait "$pid"; pid=; }

failures=0
expect() {  # expect WHAT NAMESPACE EXPECTED_STATUS URL [curl options...]
  local what=$1 ns=$2 want=$3 url=$4
  shift 4
  local got
  got=$(ip netns exec "$ns" curl -s -o "$tmp/body" -w '%{http_code}' "$@" "$url")
  if [[ $got == "$want" ]]; then echo "ok: $what ($got)"; else echo "FAIL: $what: status $got, expected $want" >&2; failures=$((failures + 1)); fi
}

echo "== no user name set"
write_hive
start
grep -q "answers this machine only" "$tmp/out" || { echo "FAIL: no start line about local access" >&2; failures=$((failures + 1)); }
expect "this machine is served" "$server" 200 http://127.0.0.1:1529/help/VTP.htm
expect "this machine over its own veth address is refused" "$server" 403 http://10.200.0.1:1529/help/VTP.htm
expect "another machine is refused" "$client" 403 http://10.200.0.1:1529/help/VTP.htm
grep -q "Local access only" "$tmp/body" || { echo "FAIL: the refusal does not say how to set a log-in" >&2; failures=$((failures + 1)); }
grep -q "ssh -L 1529:localhost:1529" "$tmp/body" || { echo "FAIL: the refusal names no tunnel" >&2; failures=$((failures + 1)); }
expect "another machine with any credentials is refused" "$client" 403 http://10.200.0.1:1529/threadinfo -u x:y
expect "this machine is served a plain file" "$server" 200 http://127.0.0.1:1529/library/default.css
expect "another machine is refused a plain file" "$client" 403 http://10.200.0.1:1529/library/default.css
expect "another machine reads the status feed" "$client" 200 http://10.200.0.1:1529/getserverstatus
stop

echo "== user name and password set in the settings file"
scrambled=$(printf 's3cret\n' | "$folder/ORL" SCRAMBLE)
write_hive admin "$scrambled"
start
grep -q "answers this machine only" "$tmp/out" && { echo "FAIL: start line although a user name is set" >&2; failures=$((failures + 1)); }
expect "another machine is asked for credentials" "$client" 401 http://10.200.0.1:1529/help/VTP.htm
expect "another machine with wrong credentials" "$client" 401 http://10.200.0.1:1529/help/VTP.htm -u admin:wrong
expect "another machine with the credentials is served" "$client" 200 http://10.200.0.1:1529/help/VTP.htm -u admin:s3cret
expect "this machine needs them too" "$server" 401 http://127.0.0.1:1529/help/VTP.htm
expect "a plain file needs them too" "$server" 401 http://127.0.0.1:1529/library/default.css
expect "a plain file with the credentials is served" "$server" 200 http://127.0.0.1:1529/library/default.css -u admin:s3cret
expect "another machine reads the status feed" "$client" 200 http://10.200.0.1:1529/getserverstatus
stop

((failures == 0)) || { echo "$failures check(s) failed" >&2; exit 1; }
echo "all checks passed"
