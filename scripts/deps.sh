#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Orbeline need (only those missing).
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates openssl curl
  libpoco-dev libssl-dev libsqlite3-dev libsystemd-dev libpam0g-dev
  libcairo2-dev libjpeg62-turbo-dev fonts-dejavu-core libldns-dev
  libgtest-dev libgmock-dev libbenchmark-dev ccache
  qt6-base-dev qt6-multimedia-dev qt6-qpa-plugins xvfb xauth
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
