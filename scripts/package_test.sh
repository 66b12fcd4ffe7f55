#!/usr/bin/env bash
# Builds the Debian packages of the service and of the controller from a finished build and checks
# them: the service package carries no Qt and no ORLSC, the controller package brings ORLSC and
# depends on the service package of its version. For the service package: contents, control
# fields and dependencies, the unit file, the maintainer scripts, and install, upgrade, remove and
# purge into a throw-away root (dpkg --root, scripts run without chroot under $DPKG_ROOT). The
# package's own program runs once from that root on a loopback port to create TEST.FF2; an upgrade
# must keep a marker row in it and the settings hive. This machine's systemd is never asked: with
# DPKG_ROOT set the scripts skip systemctl, and the script checks that /etc/systemd is unchanged.
#   scripts/package_test.sh [BUILD_DIR]      (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
[[ -f $build/CPackConfig.cmake ]] || { echo "package_test: no CPack configuration in $build (build first)" >&2; exit 1; }

tmp=$(mktemp -d)
orl_pid=
cleanup() {
  if [[ -n $orl_pid ]]; then kill "$orl_pid" 2>/dev/null || true; wait "$orl_pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
check() { local what=$1; shift; if "$@"; then echo "ok: $what"; else fail "$what"; fi; }

systemd_state() { { find /etc/systemd /run/systemd/system -maxdepth 3 2>/dev/null || true; } | sort | md5sum; }
host_before=$(systemd_state)

version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
[[ -n $version ]] || { echo "package_test: no package version in CPackConfig.cmake" >&2; exit 1; }

echo "== building the package"
(cd "$build" && cpack -G DEB -D "CPACK_COMPONENTS_ALL=orbeline;controller" -B "$tmp/out" >"$tmp/cpack.log" 2>&1) ||
  { cat "$tmp/cpack.log" >&2; exit 1; }
deb=$tmp/out/orbeline_${version}_amd64.deb
controller_deb=$tmp/out/orbeline-controller_${version}_amd64.deb
for d in "$deb" "$controller_deb"; do
  [[ -f $d ]] || { ls "$tmp/out" >&2; echo "package_test: $d was not made" >&2; exit 1; }
done

echo "== control fields and dependencies"
dpkg-deb -I "$deb" >"$tmp/info"
field() { dpkg-deb -f "$deb" "$1"; }
check "package name" test "$(field Package)" = orbeline
check "version $version" test "$(field Version)" = "$version"
check "architecture" test "$(field Architecture)" = amd64
depends=$(field Depends)
echo "Depends: $depends"
for dep in fonts-dejavu-core openssl init-system-helpers ca-certificates; do
  check "depends on $dep" grep -q "\b$dep\b" <<<"$depends"
done
for s in postinst prerm postrm; do check "control has $s" grep -q " $s\b" "$tmp/info"; done
check "the service package needs no Qt" bash -c "! grep -qi 'qt' <<<'$depends'"

echo "== the controller package"
cdepends=$(dpkg-deb -f "$controller_deb" Depends)
echo "Depends: $cdepends"
check "controller package name" test "$(dpkg-deb -f "$controller_deb" Package)" = orbeline-controller
check "controller depends on the service of its version" grep -q "orbeline (= $version)" <<<"$cdepends"
check "controller depends on Qt widgets" grep -q "libqt6widgets6" <<<"$cdepends"
check "controller depends on the Qt platform plug-ins" grep -q "qt6-qpa-plugins" <<<"$cdepends"
dpkg-deb -c "$controller_deb" | awk '{print $6}' >"$tmp/ccontents"
check "controller package brings ORLSC beside ORL" grep -qx './opt/orbeline/ORLSC' "$tmp/ccontents"
check "controller package has no service files" bash -c "! grep -E '/ORL\$|ORLWeb|vtpages|share/' '$tmp/ccontents'"

echo "== contents"
dpkg-deb -c "$deb" | awk '{print $1, $2, $6}' >"$tmp/contents"
has() { grep -q " $1\$" "$tmp/contents"; }
check "ORL, executable, owned by root" grep -q '^-rwxr-xr-x root/root ./opt/orbeline/ORL$' "$tmp/contents"
check "vtpages templates" has ./opt/orbeline/vtpages/index.html
check "vtpages help" has ./opt/orbeline/vtpages/help/VTP.htm
check "vtpages images" has ./opt/orbeline/vtpages/images/1ph.gif
for t in ACTION TEST_DATA TEST_EVENT; do check "pristine $t.FF2" has "./opt/orbeline/share/database/$t.FF2"; done
check "certificate script" has ./opt/orbeline/share/make_client_certs.sh
check "no ORLSC in the service package" bash -c "! grep -q ORLSC '$tmp/contents'"
check "unit file" has ./lib/systemd/system/ORLWeb.service
check "no live table files, hive or key in the package" \
  bash -c "! grep -E '/opt/orbeline/(database|registry)|\\.reg\$|\\.pem\$|-wal\$|-shm\$' '$tmp/contents'"

dpkg-deb -x "$deb" "$tmp/x"
dpkg-deb -e "$deb" "$tmp/ctl"
check "every library of ORL is found" bash -c "! ldd '$tmp/x/opt/orbeline/ORL' | grep -q 'not found'"
# Every library ORL names is provided by a package the control file depends on.
ldd "$tmp/x/opt/orbeline/ORL" >"$tmp/ldd"
for lib in $(readelf -d "$tmp/x/opt/orbeline/ORL" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
  path=$(awk -v l="$lib" '$1 == l && $2 == "=>" {print $3}' "$tmp/ldd")
  pkg=$( { dpkg -S "$path" 2>/dev/null || dpkg -S "$(realpath "$path")" 2>/dev/null || true; } | head -1 | cut -d: -f1)
  if [[ -z $pkg ]]; then fail "no package provides $lib ($path)"; continue; fi
  check "depends on $pkg for $lib" grep -q "\b$pkg\b" <<<"$depends"
done
check "ORL keeps its version note after stripping" \
  bash -c "readelf -n '$tmp/x/opt/orbeline/ORL' | grep -q orbeline"

echo "== the unit file is the one ORL INSTALL writes"
mkdir -p "$tmp/units"
DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/orl-package-test ORL_SYSTEMD_UNIT_DIR="$tmp/units" \
  "$build/orbeline/ORL" INSTALL SILENT 2>/dev/null || true  # enabling fails without a bus; the file is written
# The same text with the program folder it was written for replaced by the package's.
staged=$(realpath "$build/orbeline")
sed "s|$staged/|/opt/orbeline/|g" "$tmp/units/ORLWeb.service" >"$tmp/expected.service"
check "unit equals ORL INSTALL's unit for /opt/orbeline/ORL" \
  cmp -s "$tmp/expected.service" "$tmp/x/lib/systemd/system/ORLWeb.service"
check "unit runs /opt/orbeline/ORL" grep -qx 'ExecStart="/opt/orbeline/ORL"' "$tmp/x/lib/systemd/system/ORLWeb.service"
check "unit description" grep -qx 'Description=Orbeline' "$tmp/x/lib/systemd/system/ORLWeb.service"
check "unit starts at boot" grep -qx 'WantedBy=multi-user.target' "$tmp/x/lib/systemd/system/ORLWeb.service"

echo "== maintainer scripts"
for s in postinst prerm postrm; do
  check "$s is executable" test -x "$tmp/ctl/$s"
  check "$s parses (sh -n)" sh -n "$tmp/ctl/$s"
  check "$s stops on errors" grep -qx 'set -e' "$tmp/ctl/$s"
  if grep -q 'systemctl\|deb-systemd-invoke' "$tmp/ctl/$s"; then
    check "$s asks systemd only when it runs here and the root is this system" \
      grep -q '\[ -z "$DPKG_ROOT" \] && \[ -d /run/systemd/system \]' "$tmp/ctl/$s"
  fi
done

echo "== install into a throw-away root"
root=$tmp/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/log"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
rdpkg() {
  dpkg --root="$root" --force-script-chrootless --force-depends --log=/dev/null "$@" >>"$tmp/dpkg.log" 2>&1 ||
    { cat "$tmp/dpkg.log" >&2; return 1; }
}
rdpkg -i "$deb"
dir=$root/opt/orbeline
check "installed" bash -c "dpkg --root='$root' -s orbeline 2>/dev/null | grep -q 'Status: install ok installed'"
for t in ACTION TEST_DATA TEST_EVENT; do check "database/$t.FF2 created" test -s "$dir/database/$t.FF2"; done
check "registry/ created" test -d "$dir/registry"
check "backup/ and vtpages/userimages/ created (the unit lets ORL write only there)" \
  test -d "$dir/backup" -a -d "$dir/vtpages/userimages"
check "TLS client files made" test -s "$dir/IndyClientKey.pem" -a -s "$dir/IndyClientCrt.pem" -a -s "$dir/MorvantCACrt.pem"
check "the key file is private" test "$(stat -c %a "$dir/IndyClientKey.pem")" = 600
check "service enabled in the root" test -L "$root/etc/systemd/system/multi-user.target.wants/ORLWeb.service"

echo "== the installed program runs and creates TEST.FF2"
# The system picks the port and ORL writes it to the port file: a port chosen here beforehand could be
# taken meanwhile (for instance as an outgoing connection's source port).
printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\YAR Software, Inc.\\Orbeline\\Settings]\r\n' \
  >"$dir/registry/HKEY_LOCAL_MACHINE.reg"
ORL_PORT_FILE=$tmp/orl.port ORL_HTTP_PORT=0 DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/orl-package-test \
  "$dir/ORL" >"$tmp/orl.out" 2>&1 &
orl_pid=$!
port=
for _ in $(seq 600); do
  [ -n "$port" ] || port=$(cat "$tmp/orl.port" 2>/dev/null || true)
  [ -n "$port" ] && curl -fsS -o /dev/null "http://127.0.0.1:$port/getserverstatus" 2>/dev/null && break
  kill -0 "$orl_pid" 2>/dev/null || break
  sleep 0.1
done
check "the installed ORL answers the status feed" curl -fsS -o /dev/null "http://127.0.0.1:$port/getserverstatus"
check "it says the web interface answers this machine only" grep -q "answers this machine only" "$tmp/orl.out"
kill -TERM "$orl_pid"
wait "$orl_pid" || fail "ORL did not stop cleanly: $(cat "$tmp/orl.out")"
orl_pid=
check "TEST.FF2 created" test -s "$dir/database/TEST.FF2"

marker='{0D0E0A0D-BEEF-4000-8000-00000000C0DE}'
sqlite3 "$dir/database/TEST.FF2" "INSERT INTO TEST (GUID, NAME, COMM_TYPE) VALUES ('$marker', 'package marker', 8);"
hive_sum=$(md5sum <"$dir/registry/HKEY_LOCAL_MACHINE.reg")
key_sum=$(md5sum <"$dir/IndyClientKey.pem")
marker_kept() { test "$(sqlite3 "$dir/database/TEST.FF2" "SELECT NAME FROM TEST WHERE GUID = '$marker';")" = "package marker"; }

echo "== upgrade and reinstall keep the data"
(cd "$build" && cpack -G DEB -D CPACK_COMPONENTS_ALL=orbeline -D CPACK_PACKAGE_VERSION="$version.1" -B "$tmp/out2" \
  >>"$tmp/cpack.log" 2>&1) || { cat "$tmp/cpack.log" >&2; exit 1; }
rdpkg -i "$tmp/out2/orbeline_${version}.1_amd64.deb"
check "upgraded" test "$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Version}' orbeline)" = "$version.1"
check "upgrade keeps the marker row" marker_kept
check "upgrade keeps the hive" test "$(md5sum <"$dir/registry/HKEY_LOCAL_MACHINE.reg")" = "$hive_sum"
check "upgrade keeps the client key" test "$(md5sum <"$dir/IndyClientKey.pem")" = "$key_sum"
check "still enabled after the upgrade" test -L "$root/etc/systemd/system/multi-user.target.wants/ORLWeb.service"
rdpkg -i "$tmp/out2/orbeline_${version}.1_amd64.deb"
check "reinstall keeps the marker row" marker_kept
rdpkg -i "$deb"
check "downgrade keeps the marker row" marker_kept

echo "== the controller installs beside the service and goes without it"
rdpkg -i "$controller_deb"
check "ORLSC installed beside ORL" test -x "$dir/ORLSC" -a -x "$dir/ORL"
rdpkg -r orbeline-controller
check "removing the controller leaves the service" test ! -e "$dir/ORLSC" -a -x "$dir/ORL"
check "and its data" marker_kept

echo "== remove keeps the data, purge deletes it"
rdpkg -r orbeline
check "program removed" test ! -e "$dir/ORL"
check "unit removed" test ! -e "$root/lib/systemd/system/ORLWeb.service"
check "service disabled" test ! -e "$root/etc/systemd/system/multi-user.target.wants/ORLWeb.service"
check "remove keeps the marker row" marker_kept
check "remove keeps the hive" test "$(md5sum <"$dir/registry/HKEY_LOCAL_MACHINE.reg")" = "$hive_sum"
rdpkg -i "$deb"
check "a new installation after removal keeps the marker row" marker_kept
check "and is enabled again" test -L "$root/etc/systemd/system/multi-user.target.wants/ORLWeb.service"
rdpkg -P orbeline
check "purge deletes the program folder" test ! -e "$dir"

check "this machine's systemd folders are unchanged" test "$(systemd_state)" = "$host_before"

if ((failures)); then
  echo "package_test: $failures check(s) failed" >&2
  exit 1
fi
echo "package_test: all checks passed"
