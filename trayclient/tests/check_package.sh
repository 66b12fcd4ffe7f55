#!/usr/bin/env bash
# Checks the client's Debian package as the web interface offers it: check_package.sh DOWNLOAD_FILE
set -euo pipefail
deb=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
[[ -s $deb ]] || fail "no package at $deb"
[[ $(dpkg-deb -f "$deb" Package) == orlclient ]] || fail "package name"
[[ $(dpkg-deb -f "$deb" Architecture) == amd64 ]] || fail "architecture"
depends=$(dpkg-deb -f "$deb" Depends)
for p in libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6 libqt6multimedia6 qt6-qpa-plugins; do
  [[ $depends == *"$p"* ]] || fail "Depends lacks $p: $depends"
done
files=$(dpkg-deb -c "$deb" | awk '{print $6}')
for f in ./usr/bin/ORLClient ./usr/share/orlclient/alert.wav ./usr/share/applications/orlclient.desktop \
         ./usr/share/icons/hicolor/32x32/apps/orlclient.png; do
  grep -qx -- "$f" <<<"$files" || fail "missing $f"
done
# The program in the package runs: unpacked, it answers --help.
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
dpkg-deb -x "$deb" "$dir"
QT_QPA_PLATFORM=offscreen "$dir/usr/bin/ORLClient" --help | grep -q -- "--run-menu" || fail "the packed program does not run"
echo "package ok"
