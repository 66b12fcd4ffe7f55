#!/usr/bin/env bash
# Proves the Debian packages under a live systemd: boots a minimal Debian 12 root with
# "systemd-nspawn -b" (its own network namespace: only loopback inside), installs the packages with
# apt and checks from inside that
#   - orbeline alone installs without any libqt6*, its unit is enabled and active, port 1529 answers,
#     and systemd-analyze security rates the unit at most 4.5 (the figure is printed);
#   - the journal holds the start lines;
#   - a service-kind test of cron passes while cron runs and fails after "systemctl stop cron";
#   - a GET of the restart route only asks; its POST restarts the unit once through the service manager (a new process id);
#   - the controller's service control (orl_servicecontrol) stops and starts the real unit;
#   - "systemctl stop ORLWeb" ends within its time-out with exit 0;
#   - orbeline-controller brings ORLSC with every library found;
#   - an upgrade to the next version keeps a marker row; remove keeps the data; purge deletes it.
# The root is made once with debootstrap from the Debian archive the host's apt uses and cached as a
# tarball in $ORL_CONTAINER_CACHE (default /var/cache/orbeline-tests), keyed by root_version below; each
# run unpacks a throw-away copy. The packages' dependencies are downloaded into that copy by apt in a
# chroot (host network, archive only) before the boot; inside (no network but loopback), apt installs
# from its cache.
# The container is stopped at the end whatever happens; nothing else on the host is changed.
# Prints "SKIP: <reason>" and exits 0 where the host cannot boot a container (not root, or
# systemd-nspawn refuses with a known message).
#   scripts/container_test.sh [BUILD_DIR]      (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
[[ -f $build/CPackConfig.cmake ]] || { echo "container_test: no CPack configuration in $build (build first)" >&2; exit 1; }

root_version=1   # change whenever the root's recipe below changes: the next run makes a new one
cache=${ORL_CONTAINER_CACHE:-/var/cache/orbeline-tests}
cached=$cache/bookworm-root-$root_version.tar
exposure_limit=4.5
unit=ORLWeb.service
base_packages=systemd,systemd-sysv,dbus,cron,curl,sqlite3,ca-certificates,iproute2

skip() { echo "SKIP: $*"; exit 0; }
[[ $(id -u) = 0 ]] || skip "needs root (debootstrap, chroot, systemd-nspawn)"
for tool in debootstrap systemd-nspawn nsenter cpack; do
  command -v "$tool" >/dev/null || { echo "container_test: $tool is missing (scripts/deps.sh installs it)" >&2; exit 1; }
done

host_state() { { find /etc/systemd /run/systemd/system /lib/systemd/system -maxdepth 3 2>/dev/null || true; } | sort | md5sum; }
host_before=$(host_state)

tmp=$(mktemp -d /var/tmp/orl-container.XXXXXX)
nspawn_pid=
chroot_mounts=()
stop_container() {
  [[ -n $nspawn_pid ]] || return 0
  if kill -0 "$nspawn_pid" 2>/dev/null; then
    # systemd-nspawn turns SIGTERM into a clean power-off of the container.
    kill -TERM "$nspawn_pid" 2>/dev/null || true
    for _ in $(seq 600); do kill -0 "$nspawn_pid" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$nspawn_pid" 2>/dev/null; then
      echo "container_test: the container did not power off within 60 s; killing it" >&2
      kill -KILL "$nspawn_pid" 2>/dev/null || true
    fi
  fi
  wait "$nspawn_pid" 2>/dev/null || true
  nspawn_pid=
}
cleanup() {
  stop_container
  local m
  for m in "${chroot_mounts[@]}"; do umount -l "$m" 2>/dev/null || true; done
  rm -rf --one-file-system "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
check() { local what=$1; shift; if "$@"; then echo "ok: $what"; else fail "$what"; fi; }

# The Debian archive and the settings through which this host's apt reaches it.
mirror=$(sed -n 's/^URIs: *\([^ ]*\).*/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null | grep -v security | head -1 || true)
[[ -n $mirror ]] || mirror=$(awk '$1 == "deb" && $3 == "bookworm" {print $2; exit}' /etc/apt/sources.list 2>/dev/null || true)
[[ -n $mirror ]] || mirror=http://deb.debian.org/debian
copy_apt_settings() {
  local r=$1 f
  mkdir -p "$r/etc/apt/sources.list.d" "$r/etc/apt/apt.conf.d"
  rm -f "$r/etc/apt/sources.list"   # debootstrap's line; the host's sources replace it
  [[ -f /etc/apt/sources.list ]] && cp /etc/apt/sources.list "$r/etc/apt/sources.list"
  for f in /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [[ -f $f ]] && cp "$f" "$r/etc/apt/sources.list.d/"
  done
  # Proxies and the archive's validity settings; nothing else of the host's apt.
  for f in /etc/apt/apt.conf.d/*; do
    [[ -f $f ]] && grep -qiE 'Acquire::(([a-z]+::)?proxy|Check-Valid-Until|Check-Date)' "$f" && cp "$f" "$r/etc/apt/apt.conf.d/"
  done
  return 0
}

# 1. The cached root.
if [[ ! -f $cached ]]; then
  echo "== making the Debian 12 root ($root_version) from $mirror (once; cached in $cache)"
  mkdir -p "$cache"
  work=$tmp/bootstrap
  debootstrap --variant=minbase --include="$base_packages" bookworm "$work" "$mirror" >"$tmp/debootstrap.log" 2>&1 ||
    { tail -30 "$tmp/debootstrap.log" >&2; echo "container_test: debootstrap failed" >&2; exit 1; }
  copy_apt_settings "$work"
  echo orltest >"$work/etc/hostname"
  : >"$work/etc/machine-id"   # a new one at each boot
  rm -f "$work"/var/cache/apt/archives/*.deb "$work"/var/lib/apt/lists/*_Packages 2>/dev/null || true
  tar -C "$work" -cf "$cached.part" . && mv "$cached.part" "$cached"
  rm -rf --one-file-system "$work"
fi

# 2. The packages: this build's version and the next one for the upgrade.
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
next=$version.1
echo "== building the packages $version and $next"
(cd "$build" && cpack -G DEB -D "CPACK_COMPONENTS_ALL=orbeline;controller" -B "$tmp/out" >"$tmp/cpack.log" 2>&1 &&
  cpack -G DEB -D CPACK_COMPONENTS_ALL=orbeline -D CPACK_PACKAGE_VERSION="$next" -B "$tmp/out2" >>"$tmp/cpack.log" 2>&1) ||
  { cat "$tmp/cpack.log" >&2; exit 1; }
deb=orbeline_${version}_amd64.deb
controller_deb=orbeline-controller_${version}_amd64.deb
next_deb=orbeline_${next}_amd64.deb
servicecontrol=$build/tools/orl_servicecontrol
[[ -x $servicecontrol ]] || { echo "container_test: $servicecontrol is missing (build first)" >&2; exit 1; }

# 3. A throw-away copy of the root with the packages and their dependencies.
root=$tmp/root
mkdir -p "$root"
tar -C "$root" -xf "$cached"
mkdir -p "$root/root/orl"
cp "$tmp/out/$deb" "$tmp/out/$controller_deb" "$tmp/out2/$next_deb" "$servicecontrol" "$root/root/orl/"
echo "== downloading the dependencies into the root (apt in a chroot)"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount -t proc proc "$root/proc" && chroot_mounts+=("$root/proc")
if ! chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive sh -c \
  "apt-get -qq update && apt-get -qq install -y --download-only /root/orl/$deb /root/orl/$controller_deb" \
  >"$tmp/download.log" 2>&1; then
  cat "$tmp/download.log" >&2
  echo "container_test: apt in the chroot could not download the dependencies" >&2
  exit 1
fi
umount "$root/proc" && chroot_mounts=()
rm -f "$root/etc/resolv.conf"

# 4. The boot.
echo "== booting the container"
SYSTEMD_NSPAWN_UNIFIED_HIERARCHY=${SYSTEMD_NSPAWN_UNIFIED_HIERARCHY:-0} \
  systemd-nspawn --quiet --directory="$root" --boot --private-network --register=no --keep-unit \
  --machine="orltest-$$" --resolv-conf=off >"$tmp/console.log" 2>&1 </dev/null &
nspawn_pid=$!
boot_failed() {
  # systemd-nspawn's own refusals where this host lacks what a container needs (a cgroup hierarchy it
  # can use, the right to make namespaces, a service manager to ask) end the test as skipped; anything
  # else is a failure.
  local known='^(Failed to determine whether the unified cgroups hierarchy is used|Failed to (create|mount|set up|allocate)[^:]*cgroup|Failed to (fork|clone) inner child|Failed to open system bus|Failed to allocate scope|Failed to register machine|Failed to move into|Failed to unshare)'
  if grep -qE "$known" "$tmp/console.log"; then
    skip "systemd-nspawn cannot boot a container on this host: $(grep -E "$known" "$tmp/console.log" | head -1)"
  fi
  cat "$tmp/console.log" >&2
  echo "container_test: the container did not boot" >&2
  exit 1
}
leader=
for _ in $(seq 300); do
  kill -0 "$nspawn_pid" 2>/dev/null || boot_failed
  for pid in $(pgrep -P "$nspawn_pid" || true); do
    [[ $(cat "/proc/$pid/comm" 2>/dev/null) == systemd ]] && leader=$pid
  done
  [[ -n $leader ]] && break
  sleep 0.1
done
[[ -n $leader ]] || boot_failed
ct() { nsenter --target "$leader" --all --root --wd -- env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
  DEBIAN_FRONTEND=noninteractive SYSTEMD_PAGER= "$@"; }
state=
for _ in $(seq 360); do  # up to 3 minutes; the manager's bus appears a moment after its start
  kill -0 "$nspawn_pid" 2>/dev/null || boot_failed
  state=$(ct systemctl is-system-running 2>/dev/null || true)
  [[ $state == running || $state == degraded ]] && break
  sleep 0.5
done
echo "container: system $state"
[[ $state == running || $state == degraded ]] || boot_failed
if [[ $state == degraded ]]; then ct systemctl --failed --no-legend || true; fi

# 5. The checks inside.
feed() { ct curl -fsS --max-time 5 "http://127.0.0.1:1529/getserverstatus" 2>/dev/null || true; }
wait_for() {  # wait_for SECONDS COMMAND...: true once COMMAND succeeds within SECONDS
  local limit=$1; shift
  local end=$((SECONDS + limit))
  while ((SECONDS < end)); do "$@" && return 0; sleep 0.5; done
  "$@"
}
answers() { ct curl -fsS --max-time 5 -o /dev/null "http://127.0.0.1:1529/getserverstatus" 2>/dev/null; }
main_pid() { ct systemctl show -p MainPID --value "$unit"; }
unit_is() { test "$(ct systemctl is-active "$unit" 2>&1)" = "$1"; }
unit_is_not() { ! unit_is "$1"; }
served_lines() { ct journalctl -q -u "$unit" --no-pager -o cat | grep -c 'Orbeline is serving on port 1529' || true; }
# The restart route: a GET only asks, the confirmation's button posts.
restart_asks() { ct curl -fsS --max-time 10 "http://127.0.0.1:1529/restart" | grep -q "Restart the service now?"; }
restart_request() { ct curl -fsS --max-time 10 -o /dev/null -d CONFIRM=Restart "http://127.0.0.1:1529/restart"; }

echo "== orbeline alone installs without Qt and starts"
if ct apt-get -qq install -y "/root/orl/$deb" >"$tmp/install.log" 2>&1; then
  echo "ok: apt install ./$deb"
else
  cat "$tmp/install.log" >&2; fail "apt install ./$deb"
fi
qt=$(ct dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' 'libqt6*' 2>/dev/null | awk '$1 == "ii" {print $2}' || true)
check "no libqt6* installed with orbeline${qt:+ (found: $(echo $qt))}" test -z "$qt"
check "the unit is enabled" test "$(ct systemctl is-enabled "$unit" 2>&1)" = enabled
check "the unit is active" wait_for 30 unit_is active
check "the web port 1529 answers" wait_for 60 answers
check "the journal holds the start lines" wait_for 10 test "$(served_lines)" -ge 1

echo "== the sandbox"
ct systemd-analyze security --no-pager "$unit" >"$tmp/security.txt" 2>&1 || true
score=$(sed -n "s/.*Overall exposure level for $unit: \([0-9.]*\).*/\1/p" "$tmp/security.txt")
echo "systemd-analyze security $unit: ${score:-no figure} (limit $exposure_limit)"
check "exposure at most $exposure_limit" awk -v s="${score:-99}" -v l="$exposure_limit" 'BEGIN { exit !(s + 0 <= l + 0) }'
[[ -n $score ]] || cat "$tmp/security.txt" >&2

echo "== a service-kind test of cron"
guid='{5E4B1CE0-C40A-4000-8000-00000000C40A}'
ct systemctl stop "$unit" || fail "systemctl stop $unit"
ct sqlite3 /opt/orbeline/database/TEST.FF2 \
  "INSERT INTO TEST (GUID, NAME, ADDRESS, SERVICE_NAME, COMM_TYPE, ACTIVE, INTERVAL, INTERVAL_SECONDS, FAILCON)
   VALUES ('$guid', 'cron runs', '', 'cron', 5, 1, 0, 5, 1);" || fail "the service-kind test could not be stored"
# Tests of the kinds that reach other parts of the system, so each runs under the sandbox: TCP and HTTP
# against the service's own port, ping of the loopback address, disk space of /, and UDP to a port where
# nothing listens, which must fail with a network answer, never with a refused system call.
sandbox_tests=(
  "{5E4B1CE0-C40A-4000-8000-0000000000A1}|tcp|127.0.0.1|1529|12|0|0"
  "{5E4B1CE0-C40A-4000-8000-0000000000A2}|http|http://127.0.0.1:1529/getserverstatus|0|4|0|0"
  "{5E4B1CE0-C40A-4000-8000-0000000000A3}|ping|127.0.0.1|0|8|0|0"
  "{5E4B1CE0-C40A-4000-8000-0000000000A4}|disk space|/|0|0|0|0.0001"
  "{5E4B1CE0-C40A-4000-8000-0000000000A5}|udp|127.0.0.1|9|15|0|0"
)
for row in "${sandbox_tests[@]}"; do
  IFS='|' read -r g name address port kind failcon value <<<"$row"
  ct sqlite3 /opt/orbeline/database/TEST.FF2 \
    "INSERT INTO TEST (GUID, NAME, ADDRESS, PORT, COMM_TYPE, ACTIVE, INTERVAL, INTERVAL_SECONDS, FAILCON, FAILCON_VALUE, PING_TIMEOUT)
     VALUES ('$g', '$name', '$address', $port, $kind, 1, 0, 5, $failcon, $value, 1000);" ||
    fail "the $name test could not be stored"
done
# The run-as account: a disk-space test of a folder only root may pass through passes under the
# service's own identity and fails under an account that logs on through PAM, so the switch is made.
ct useradd -m orltester || fail "useradd orltester"
ct bash -c "echo 'orltester:Run-As-9x' | chpasswd" || fail "chpasswd"
ct mkdir -p -m 700 /root/secret
scrambled=$(printf 'Run-As-9x\n' | ct /opt/orbeline/ORL SCRAMBLE 2>/dev/null | tr -d '\r\n')
[[ $scrambled =~ ^[A-Za-z0-9+/=]+$ ]] || fail "ORL SCRAMBLE gave no scrambled password"
as_root_guid='{5E4B1CE0-C40A-4000-8000-0000000000A7}'
as_user_guid='{5E4B1CE0-C40A-4000-8000-0000000000A8}'
ct sqlite3 /opt/orbeline/database/TEST.FF2 \
  "INSERT INTO TEST (GUID, NAME, ADDRESS, COMM_TYPE, ACTIVE, INTERVAL, INTERVAL_SECONDS, FAILCON, FAILCON_VALUE, USERNAME, PASSWORD)
   VALUES ('$as_root_guid', 'as the service', '/root/secret', 0, 1, 0, 5, 0, 0.0001, '', ''),
          ('$as_user_guid', 'as orltester', '/root/secret', 0, 1, 0, 5, 0, 0.0001, 'orltester', '$scrambled');" ||
  fail "the run-as tests could not be stored"

# A test that fails (nothing listens on port 9) with a mail action and an HTTP request action, each
# delivered to a small listener inside the container (perl of the base system), so both actions run
# under the sandbox too. The mail server is set in the settings file like any other setting.
alert_guid='{5E4B1CE0-C40A-4000-8000-0000000000A6}'
ct sqlite3 /opt/orbeline/database/TEST.FF2 \
  "INSERT INTO TEST (GUID, NAME, ADDRESS, PORT, COMM_TYPE, ACTIVE, INTERVAL, INTERVAL_SECONDS, FAILCON)
   VALUES ('$alert_guid', 'closed port', '127.0.0.1', 9, 12, 1, 0, 5, 0);" || fail "the failing test could not be stored"
ct sqlite3 /opt/orbeline/database/ACTION.FF2 \
  "INSERT INTO ACTION (GUID, PARENT_GUID, TYPE, TARGET, DETAIL, CONDITION, REPEAT_COUNT, USE_DEFAULT)
   VALUES ('{5E4B1CE0-C40A-4000-8000-0000000000B1}', '$alert_guid', 0, 'admin@localhost', 'sandboxed mail', 1, 1, 1),
          ('{5E4B1CE0-C40A-4000-8000-0000000000B2}', '$alert_guid', 2, 'http://127.0.0.1:8089/alert', '', 1, 1, 1);" ||
  fail "the actions could not be stored"
ct bash -c 'f=/opt/orbeline/registry/HKEY_LOCAL_MACHINE.reg; [[ -s $f ]] || printf "Windows Registry Editor Version 5.00\n" >"$f"
  printf "\n[HKEY_LOCAL_MACHINE\\Software\\YAR Software, Inc.\\Orbeline\\Settings]\n\"SMTPServer\"=\"127.0.0.1\"\n\"SMTPPort\"=dword:000009dd\n\"SMTPEmailAddress\"=\"orl@localhost\"\n" >>"$f"' ||
  fail "the mail server could not be set"
# The listeners: one connection each is enough; each writes what it received below /root.
ct perl -MIO::Socket::INET -e '
  my $l = IO::Socket::INET->new(LocalAddr => "127.0.0.1:2525", Listen => 5, ReuseAddr => 1) or die $!;
  my $c = $l->accept; $c->autoflush(1); print $c "220 sink\r\n";
  open(my $log, ">", "/root/mail.txt") or die $!; my $data = 0;
  while (my $line = <$c>) {
    if ($data) { if ($line eq ".\r\n") { $data = 0; print $c "250 kept\r\n"; close $log; } else { print $log $line; } next; }
    if ($line =~ /^DATA/i) { $data = 1; print $c "354 go on\r\n"; }
    elsif ($line =~ /^QUIT/i) { print $c "221 bye\r\n"; last; }
    else { print $c "250 ok\r\n"; }
  }' >/dev/null 2>&1 &
ct perl -MIO::Socket::INET -e '
  my $l = IO::Socket::INET->new(LocalAddr => "127.0.0.1:8089", Listen => 5, ReuseAddr => 1) or die $!;
  my $c = $l->accept; my $first = <$c>;
  while (my $line = <$c>) { last if $line eq "\r\n"; }
  print $c "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n"; close $c;
  open(my $log, ">", "/root/http.txt") or die $!; print $log $first; close $log;' >/dev/null 2>&1 &
ct systemctl start "$unit" || fail "systemctl start $unit"
check "cron is active" test "$(ct systemctl is-active cron 2>&1)" = active
# The feed's state of the test: 0 passing, 2 failing (1: an action is waiting; the test has none).
feed_says() { [[ $(feed) == *"$guid,$1"* ]]; }
check "the test passes while cron runs" wait_for 60 feed_says 0
ct systemctl stop cron || fail "systemctl stop cron"
check "the test fails after systemctl stop cron" wait_for 60 feed_says 2
ct systemctl start cron || fail "systemctl start cron"
check "and passes again once cron runs" wait_for 60 feed_says 0

echo "== every kind above runs under the sandbox"
detail_of() { ct sqlite3 /opt/orbeline/database/TEST.FF2 "SELECT STATUS || ' ' || IFNULL(LAST_ERROR, '') FROM TEST WHERE GUID = '$1';" 2>/dev/null; }
tested() { [[ -n $(ct sqlite3 /opt/orbeline/database/TEST.FF2 "SELECT 1 FROM TEST WHERE GUID = '$1' AND LAST_TESTED > 0;" 2>/dev/null) ]]; }
passes() { [[ $(feed) == *"$1,0"* ]]; }
for row in "${sandbox_tests[@]}"; do
  IFS='|' read -r g name _ <<<"$row"
  if [[ $name == udp ]]; then
    wait_for 60 tested "$g" || true
    detail=$(detail_of "$g")
    check "the udp test ran and failed with a network answer ($detail)" \
      bash -c '[[ -n $1 && $1 != *"not permitted"* && $1 != *"ermission denied"* ]]' _ "$detail"
  else
    wait_for 60 passes "$g" || echo "  $name: $(detail_of "$g")"
    check "the $name test passes under the sandbox" passes "$g"
  fi
done

echo "== the run-as account under the sandbox"
wait_for 60 passes "$as_root_guid" || echo "  as the service: $(detail_of "$as_root_guid")"
check "a folder only root may pass through is measured under the service's identity" passes "$as_root_guid"
denied_as_user() { tested "$as_user_guid" && [[ $(detail_of "$as_user_guid") == *"ermission denied"* ]]; }
wait_for 60 denied_as_user || echo "  as orltester: $(detail_of "$as_user_guid")"
check "and refused under the account the test logs on as" denied_as_user

echo "== the mail and HTTP actions run under the sandbox"
mail_arrived() { ct grep -q "sandboxed mail" /root/mail.txt 2>/dev/null; }
http_arrived() { ct grep -Eq "^(GET|POST) /alert" /root/http.txt 2>/dev/null; }
check "the mail action delivered its message" wait_for 60 mail_arrived
check "the HTTP request action reached its target" wait_for 60 http_arrived

echo "== the restart route restarts the unit once"
pid_before=$(main_pid)
lines_before=$(served_lines)
check "a GET of the restart route only asks" restart_asks
sleep 2
check "the GET restarted nothing" test "$(main_pid)" = "$pid_before"
check "the restart route answers a POST" restart_request
new_pid() { local p; p=$(main_pid); [[ $p != 0 && $p != "$pid_before" ]] && answers; }
check "a new process serves after the restart" wait_for 60 new_pid
sleep 3
check "restarted exactly once (one more start line)" test "$(served_lines)" -eq $((lines_before + 1))
check "the unit is active after the restart" unit_is active

echo "== the controller's service control stops and starts the real unit"
ct /root/orl/orl_servicecontrol stop >"$tmp/sc.log" 2>&1 && sc_stop=0 || sc_stop=$?
cat "$tmp/sc.log"
check "orl_servicecontrol stop succeeds" test "$sc_stop" = 0
check "the unit is inactive after it" unit_is inactive
ct /root/orl/orl_servicecontrol start >"$tmp/sc.log" 2>&1 && sc_start=0 || sc_start=$?
cat "$tmp/sc.log"
check "orl_servicecontrol start succeeds" test "$sc_start" = 0
check "the unit is active after it" unit_is active
check "and serves" wait_for 60 answers

echo "== systemctl stop ends within the time-out with exit 0"
timeout_sec=$(ct systemctl show -p TimeoutStopUSec --value "$unit")
started=$(date +%s%N)
ct systemctl stop "$unit" || fail "systemctl stop $unit"
took_ms=$((($(date +%s%N) - started) / 1000000))
echo "stop took $took_ms ms (time-out $timeout_sec)"
check "the stop took less than 30 s" test "$took_ms" -lt 30000
check "ORL ended with exit 0" test "$(ct systemctl show -p ExecMainStatus --value "$unit")" = 0
check "the unit's result is success" test "$(ct systemctl show -p Result --value "$unit")" = success
ct systemctl start "$unit" || fail "systemctl start $unit"
check "serves again after a start" wait_for 60 answers

echo "== orbeline-controller brings ORLSC"
if ct apt-get -qq install -y "/root/orl/$controller_deb" >"$tmp/install.log" 2>&1; then
  echo "ok: apt install ./$controller_deb"
else
  cat "$tmp/install.log" >&2; fail "apt install ./$controller_deb"
fi
check "ORLSC installed beside ORL" ct test -x /opt/orbeline/ORLSC
check "every library of ORLSC is found" bash -c "! { nsenter --target $leader --all --root --wd -- ldd /opt/orbeline/ORLSC 2>&1 || echo 'not found'; } | grep -q 'not found'"
check "Qt came with the controller" ct sh -c "dpkg-query -W -f='\${db:Status-Abbrev}\n' libqt6widgets6 | grep -q '^ii'"
ct apt-get -qq purge -y orbeline-controller >"$tmp/install.log" 2>&1 || { cat "$tmp/install.log" >&2; fail "purge orbeline-controller"; }
check "the service still runs without the controller" wait_for 30 answers

echo "== upgrade to $next keeps the data"
marker='{0D0E0A0D-BEEF-4000-8000-00000000C0DE}'
ct sqlite3 /opt/orbeline/database/TEST.FF2 "INSERT INTO TEST (GUID, NAME, COMM_TYPE) VALUES ('$marker', 'package marker', 8);" ||
  fail "the marker row could not be written"
marker_kept() { test "$(ct sqlite3 /opt/orbeline/database/TEST.FF2 "SELECT NAME FROM TEST WHERE GUID = '$marker';" 2>/dev/null)" = "package marker"; }
check "marker row written" marker_kept
if ct apt-get -qq install -y "/root/orl/$next_deb" >"$tmp/install.log" 2>&1; then
  echo "ok: apt install ./$next_deb"
else
  cat "$tmp/install.log" >&2; fail "apt install ./$next_deb"
fi
check "upgraded to $next" test "$(ct dpkg-query -W -f='${Version}' orbeline)" = "$next"
check "the upgrade keeps the marker row" marker_kept
check "still enabled" test "$(ct systemctl is-enabled "$unit" 2>&1)" = enabled
check "active and serving after the upgrade" wait_for 60 answers

echo "== remove keeps the data, purge deletes it"
ct apt-get -qq remove -y orbeline >"$tmp/install.log" 2>&1 || { cat "$tmp/install.log" >&2; fail "apt remove orbeline"; }
check "the service is stopped" unit_is_not active
check "the program is gone" ct test ! -e /opt/orbeline/ORL
check "remove keeps the marker row" marker_kept
ct apt-get -qq purge -y orbeline >"$tmp/install.log" 2>&1 || { cat "$tmp/install.log" >&2; fail "apt purge orbeline"; }
check "purge deletes the program folder" ct test ! -e /opt/orbeline

if ((failures)); then
  echo "== the service's journal" >&2
  ct journalctl -q -u "$unit" --no-pager -n 60 >&2 || true
fi
stop_container
check "the container stopped" test -z "$nspawn_pid"
check "this host's systemd folders are unchanged" test "$(host_state)" = "$host_before"

if ((failures)); then
  echo "container_test: $failures check(s) failed (exposure ${score:-unknown})" >&2
  exit 1
fi
echo "container_test: all checks passed (exposure $score)"
