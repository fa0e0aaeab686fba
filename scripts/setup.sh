#!/bin/sh
# Installs what building and testing need on Debian 12: as root it runs the
# apt-get line for whatever is missing; as another user it prints that same
# line to run as root, and fails.
set -eu

packages="cmake make g++ googletest libgtest-dev libbenchmark-dev python3
  g++-mingw-w64-i686 wine wine32:i386
  img2pdf libjpeg-turbo-progs poppler-utils mupdf-tools python3-reportlab
  clang libclang-rt-14-dev
  lintian dpkg-dev file man-db groff-base"

missing=""
for p in $packages; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
        missing="$missing $p"
    fi
done
[ -z "$missing" ] && exit 0

# Recommended packages are left out: they would double the download and
# nothing here needs them.
line="dpkg --add-architecture i386 && apt-get update && apt-get install -y --no-install-recommends$missing"
if [ "$(id -u)" != 0 ]; then
    echo "Missing packages. As root, run:"
    echo "  $line"
    exit 1
fi
echo "Installing the missing packages:"
echo "  $line"
DEBIAN_FRONTEND=noninteractive sh -c "$line"
