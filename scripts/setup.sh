#!/bin/sh
# Installs what a job needs on Debian 12: as root it runs the apt-get line
# for whatever is missing; as another user it prints that same line to run
# as root, and fails.
#
#   sh scripts/setup.sh demo   building and running the native ixd alone
#   sh scripts/setup.sh        everything the test command and a release need
#
# The packages and the commands each job runs from them are listed in
# scripts/tools.txt, which `sh scripts/lint.sh packages` checks against the
# scripts.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)

# The packages of the jobs named, from the one list of tools and packages,
# scripts/tools.txt: each once, in the order of the list.
packages_of() {
    list=""
    while read -r package job _; do
        case $package in
        "" | "#"*) continue ;;
        esac
        case " $* " in
        *" $job "*) ;;
        *) continue ;;
        esac
        case " $list " in
        *" $package "*) ;;
        *) list="$list $package" ;;
        esac
    done <"$root/scripts/tools.txt"
    echo "$list"
}

case ${1:-test} in
demo) packages=$(packages_of demo) ;;
test) packages=$(packages_of demo test) ;;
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
