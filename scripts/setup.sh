#!/bin/sh
# Installs what a job needs on Debian 12: as root it runs the apt-get line
# for whatever is missing; as another user it prints that same line to run
# as root, and fails.
#
#   sh scripts/setup.sh demo   building and running the native ixd alone
#   sh scripts/setup.sh        everything the test command and a release need
set -eu

demo_packages="cmake make g++"
# The demo's, then the tests' (GoogleTest, the fixtures' PDF writers, Wine
# and the cross compilers), the fuzzers', the lints', the packages' and the
# release's tools, and what the recipes run.
test_packages="$demo_packages googletest libgtest-dev libbenchmark-dev python3
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine wine64 wine32:i386
  img2pdf libjpeg-turbo-progs poppler-utils mupdf-tools python3-reportlab
  clang libclang-rt-14-dev
  clang-format clang-tidy shellcheck python3-pyflakes
  lintian dpkg-dev file man-db groff-base bash-completion
  strip-nondeterminism reprotest diffoscope-minimal pandoc
  git osslsigncode gnupg openssl faketime
  parallel openssh-client openssh-server"

case ${1:-test} in
demo) packages=$demo_packages ;;
test) packages=$test_packages ;;
*)
    echo "usage: sh scripts/setup.sh [demo|test]" >&2
    exit 2
    ;;
esac

missing=""
for p in $packages; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
        missing="$missing $p"
    fi
done
[ -z "$missing" ] && exit 0

# Recommended packages are left out: they would double the download and
# nothing here needs them.
line="apt-get update && apt-get install -y --no-install-recommends$missing"
# Wine's 32-bit half comes from Debian's i386 architecture.
case "$missing" in
*:i386*) line="dpkg --add-architecture i386 && $line" ;;
esac
# The tests start sshd themselves, for one connection at a time and on no
# port. When this line is what installs openssh-server, Debian's SSH service
# is kept from starting, now and at boot, so that no server is left listening
# that the machine did not have before.
case " $missing " in
*" openssh-server "*) line="mkdir -p /etc/ssh && touch /etc/ssh/sshd_not_to_be_run && $line" ;;
esac
if [ "$(id -u)" != 0 ]; then
    echo "Missing packages. As root, run:"
    echo "  $line"
    exit 1
fi
echo "Installing the missing packages:"
echo "  $line"
DEBIAN_FRONTEND=noninteractive sh -c "$line"
