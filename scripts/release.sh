#!/bin/sh
# Makes the release files from this checkout into OUTDIR:
#
#   ixd-tools-<version>-win32.zip  ixd.exe, conwait.exe and their documents
#   ixd_<version>_<arch>.deb       ixd for this machine's Debian architecture
#   SHA256SUMS                     sha256sum -c lines for both
#
# Usage: sh scripts/release.sh OUTDIR   (from anywhere; OUTDIR new or empty)
#
# The programs are built in fresh build folders, build/release/native and
# build/release/win32, without the tests. The same commit gives the same
# bytes whatever the folder, user, umask, time zone, clock or file system:
# every time written is SOURCE_DATE_EPOCH, which is the committer time of the
# last commit, or in a tree without .git (an unpacked source archive) the
# time of the newest entry of packaging/linux/changelog; a SOURCE_DATE_EPOCH
# set beforehand is not used.
#
# Signing, when the variables are set:
#   IXD_SIGN_CERT, IXD_SIGN_KEY  PEM files: the certificate (and its chain)
#       and its private key. Both programs are signed with Authenticode,
#       SHA-256, the signing time being SOURCE_DATE_EPOCH, before they are
#       packed. IXD_SIGN_PASS_FILE names a file holding the key's passphrase
#       if it has one.
#   IXD_GPG_KEY  a key id: SHA256SUMS gets a detached armoured signature,
#       SHA256SUMS.asc (GNUPGHOME as gpg reads it).
set -eu

usage() {
    echo "usage: sh scripts/release.sh OUTDIR" >&2
    exit 2
}
[ $# = 1 ] || usage
[ -n "$1" ] || usage

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/release

# Relative names are the caller's: each is made absolute before anything
# changes directory.
absolute() {
    case $1 in
    /*) printf '%s\n' "$1" ;;
    *) printf '%s/%s\n' "$(pwd)" "$1" ;;
    esac
}

need() {
    for tool in "$@"; do
        if ! command -v "$tool" >/dev/null 2>&1; then
            echo "release.sh: $tool not found; sh scripts/setup.sh installs what is missing" >&2
            exit 1
        fi
    done
}
need cmake cpack python3 dpkg-deb dpkg-shlibdeps sha256sum i686-w64-mingw32-g++-posix

sign_exes=no
if [ -n "${IXD_SIGN_CERT:-}" ] || [ -n "${IXD_SIGN_KEY:-}" ]; then
    if [ -z "${IXD_SIGN_CERT:-}" ] || [ -z "${IXD_SIGN_KEY:-}" ]; then
        echo "release.sh: set both IXD_SIGN_CERT and IXD_SIGN_KEY, or neither" >&2
        exit 2
    fi
    IXD_SIGN_CERT=$(absolute "$IXD_SIGN_CERT")
    IXD_SIGN_KEY=$(absolute "$IXD_SIGN_KEY")
    [ -n "${IXD_SIGN_PASS_FILE:-}" ] && IXD_SIGN_PASS_FILE=$(absolute "$IXD_SIGN_PASS_FILE")
    for file in "$IXD_SIGN_CERT" "$IXD_SIGN_KEY" ${IXD_SIGN_PASS_FILE:+"$IXD_SIGN_PASS_FILE"}; do
        [ -r "$file" ] || { echo "release.sh: cannot read $file" >&2; exit 1; }
    done
    need osslsigncode
    sign_exes=yes
fi
if [ -n "${IXD_GPG_KEY:-}" ]; then
    need gpg
fi

# OUTDIR holds the release files alone, so that SHA256SUMS covers all it
# holds, and lies outside the build folders that are emptied below.
mkdir -p -- "$1"
out=$(cd -- "$1" && pwd -P)
if [ -n "$(ls -A -- "$out")" ]; then
    echo "release.sh: $out is not empty" >&2
    exit 1
fi
mkdir -p "$build"
case "$out/" in
"$(cd "$build" && pwd -P)"/*)
    echo "release.sh: $out lies in $build, which each release empties" >&2
    exit 1
    ;;
esac
cd "$root"

SOURCE_DATE_EPOCH=$(python3 packaging/reproducible.py epoch "$root")
export SOURCE_DATE_EPOCH
echo "Source time: $SOURCE_DATE_EPOCH ($(date -u -d "@$SOURCE_DATE_EPOCH" '+%Y-%m-%d %H:%M:%S UTC'))"
# Changes that are not committed go in with the last commit's time, so the
# files are then not the ones that commit gives.
if [ -e .git ] && [ -n "$(git -c safe.directory="$root" status --porcelain \
    --untracked-files=no 2>/dev/null)" ]; then
    echo "release.sh: warning: the checkout has uncommitted changes; these files are not" \
        "those of commit $(git -c safe.directory="$root" rev-parse --short HEAD)" >&2
fi

jobs=$(nproc 2>/dev/null || echo 2)
rm -rf -- "$build"

# Configures one preset in its release folder, without the tests, and
# builds it.
build_preset() {
    cmake --preset "$1" -B "$build/$1" -DIXD_BUILD_TESTS=OFF \
        -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >"$build/$1.log" 2>&1 &&
        cmake --build "$build/$1" -j "$jobs" >>"$build/$1.log" 2>&1 || {
        cat "$build/$1.log" >&2
        echo "release.sh: the $1 build failed" >&2
        exit 1
    }
}
mkdir -p "$build"
build_preset native
build_preset win32

if [ "$sign_exes" = yes ]; then
    for exe in "$build/win32/bin/ixd.exe" "$build/win32/bin/conwait.exe"; do
        osslsigncode sign -certs "$IXD_SIGN_CERT" -key "$IXD_SIGN_KEY" \
            ${IXD_SIGN_PASS_FILE:+-readpass "$IXD_SIGN_PASS_FILE"} \
            -h sha256 -time "$SOURCE_DATE_EPOCH" -in "$exe" -out "$exe.signed" >/dev/null
        mv -f -- "$exe.signed" "$exe"
        echo "Signed $(basename "$exe")"
    done
fi

# cpack packs what the build installed; its post-build step fixes times,
# modes, owners and order (packaging/reproducible.py).
for preset in native win32; do
    cpack --config "$build/$preset/CPackConfig.cmake" -B "$build/$preset/package" \
        >>"$build/$preset.log" 2>&1 || {
        cat "$build/$preset.log" >&2
        echo "release.sh: packing $preset failed" >&2
        exit 1
    }
    for file in "$build/$preset/package"/*.zip "$build/$preset/package"/*.deb; do
        if [ -f "$file" ]; then
            cp -- "$file" "$out/"
        fi
    done
done

cd "$out"
LC_ALL=C
export LC_ALL
sha256sum -- * >"$build/SHA256SUMS"
mv -- "$build/SHA256SUMS" SHA256SUMS
if [ -n "${IXD_GPG_KEY:-}" ]; then
    gpg --batch --yes --armor --local-user "$IXD_GPG_KEY" \
        --output SHA256SUMS.asc --detach-sign SHA256SUMS
fi
echo "Release files in $out:"
cat SHA256SUMS
