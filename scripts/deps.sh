#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Orbeline need (only those missing).
# Packaging and its test: dpkg-dev (dpkg-shlibdeps), file, init-system-helpers (deb-systemd-helper),
# sqlite3 and python3; iproute2 for the network-namespace test of the web interface; dbus-daemon,
# python3-dbus and python3-gi for the stand-in service manager of the browser test of the pickers;
# clang and its runtime libraries (libFuzzer, the sanitizers) for scripts/fuzz.sh; debootstrap and
# systemd-container (systemd-nspawn) for the container test of the packages, scripts/container_test.sh;
# prometheus (with promtool) for the test of "/metrics" with real clients.
# unbound, the real resolver the DNS server test (kind 16) is tried against.
# testssl.sh, the scan of the HTTPS port (https.testssl).
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates openssl curl
  libpoco-dev libssl-dev libsqlite3-dev libsystemd-dev libpam0g-dev
  libcairo2-dev libjpeg62-turbo-dev fonts-dejavu-core libldns-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev ccache
  dpkg-dev file init-system-helpers sqlite3 python3 iproute2
  qt6-base-dev qt6-multimedia-dev qt6-qpa-plugins xvfb xauth
  chromium chromium-driver python3-selenium
  python3-jsonschema
  dbus-daemon python3-dbus python3-gi clang libclang-rt-14-dev
  debootstrap systemd-container prometheus unbound
  testssl.sh python3-cryptography
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}"
fi
