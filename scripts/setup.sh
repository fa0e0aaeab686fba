#!/bin/sh
# Installs what building and testing need on Debian 12: as root it installs
# whatever is missing; as another user it prints the apt-get line to run.
set -eu

packages="cmake make g++ googletest libgtest-dev libbenchmark-dev python3
  g++-mingw-w64-i686 wine wine32:i386
  img2pdf libjpeg-turbo-progs poppler-utils mupdf-tools python3-reportlab
  clang libclang-rt-14-dev"

missing=""
for p in $packages; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
        missing="$missing $p"
    fi
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" != 0 ]; then
    echo "Missing packages. As root, run:"
    echo "  dpkg --add-architecture i386 && apt-get update && apt-get install -y$missing"
    exit 1
fi
dpkg --add-architecture i386
apt-get update -q
DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing
