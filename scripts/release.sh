#!/bin/sh
# Makes the release files of this checkout's last commit into OUTDIR:
#
#   ixd-tools-<version>.tar.gz     the commit's source, as `git archive` gives it
#   ixd-tools-<version>-win32.zip  ixd.exe, conwait.exe and their documents
#   ixd_<version>_<arch>.deb       ixd for this machine's Debian architecture
#   SHA256SUMS                     sha256sum -c lines for the three
#
# Usage: sh scripts/release.sh [--source-tarball FILE] OUTDIR
#        (from anywhere; OUTDIR new or empty)
#
# Everything is built from the source tarball, unpacked in
# build/release/source: the one that `git archive` makes of the last commit
# (uncommitted changes are left out), or the one that --source-tarball names,
# which a tree without .git needs (a rebuild from a published tarball). The
# programs are built in fresh build folders, build/release/native and
# build/release/win32, without the tests, and packed by cpack. The same
# commit gives the same bytes whatever the folder, user, umask, time zone,
# clock or file system, from a checkout or from its tarball: every time
# written is the source time that packaging/source-time.sh prints (the
# caller's SOURCE_DATE_EPOCH, else the commit's time), and the packaging
# steps fix what cpack would take from the system.
#
# Signing, when the variables are set:
#   IXD_SIGN_CERT, IXD_SIGN_KEY  PEM files: the certificate (and its chain)
#       and its private key. Both programs in the zip are signed with
#       Authenticode, SHA-256, the signing time being the source time.
#       IXD_SIGN_PASS_FILE names a file holding the key's passphrase if it
#       has one. The unsigned zip, which a rebuild without the keys gives,
#       stays in build/release/unsigned with the .deb and their SHA256SUMS.
#   IXD_GPG_KEY  a key id: SHA256SUMS gets a detached armoured signature,
#       SHA256SUMS.asc (GNUPGHOME as gpg reads it).
set -eu

usage() {
    echo "usage: sh scripts/release.sh [--source-tarball FILE] OUTDIR" >&2
    exit 2
}
tarball=""
if [ "${1:-}" = --source-tarball ]; then
    [ $# -ge 2 ] || usage
    tarball=$2
    shift 2
fi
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
need cmake cpack dpkg-deb dpkg-shlibdeps dpkg-parsechangelog strip-nondeterminism sha256sum \
    gzip tar i686-w64-mingw32-g++-posix

if [ -n "$tarball" ]; then
    tarball=$(absolute "$tarball")
    [ -r "$tarball" ] || { echo "release.sh: cannot read $tarball" >&2; exit 1; }
elif [ -e "$root/.git" ]; then
    need git
else
    echo "release.sh: $root is no git checkout; name the source tarball it came from:" \
        "sh scripts/release.sh --source-tarball FILE OUTDIR" >&2
    exit 2
fi
version=$(sed -n 's/^ *VERSION \([0-9][0-9.]*\)$/\1/p' "$root/CMakeLists.txt" | head -n 1)
[ -n "$version" ] || { echo "release.sh: no VERSION in $root/CMakeLists.txt" >&2; exit 1; }
source_name=ixd-tools-$version

# A caller's SOURCE_DATE_EPOCH that the release files cannot hold is
# refused before anything is made.
if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
    sh "$root/packaging/source-time.sh" "$root" >/dev/null || exit 2
fi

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
# Folders and files made here are 0755 and 0644 whatever the caller's umask.
umask 022

# The tarball goes to OUTDIR first: a named one may lie in the build
# folder that is emptied next.
if [ -n "$tarball" ]; then
    cp -- "$tarball" "$out/$source_name.tar.gz"
fi
tarball=$out/$source_name.tar.gz
jobs=$(nproc 2>/dev/null || echo 2)
rm -rf -- "$build"
mkdir -p "$build/source"

# The source tarball: the commit's files under one folder, as `git archive`
# writes them (which fills in packaging/commit-time), with the modes that
# neither the caller's git configuration nor line-end conversion changes,
# compressed without a name or time.
git_here() {
    git -c safe.directory="$root" -c tar.umask=022 -c core.autocrlf=false -C "$root" "$@"
}
if [ ! -e "$tarball" ]; then
    if [ -n "$(git_here status --porcelain --untracked-files=no 2>/dev/null)" ]; then
        echo "release.sh: warning: the checkout has uncommitted changes, which the release" \
            "leaves out: it is made of commit $(git_here rev-parse --short HEAD)" >&2
    fi
    if ! git_here archive --format=tar --prefix="$source_name/" -o "$build/source.tar" HEAD ||
        ! gzip -9n <"$build/source.tar" >"$tarball"; then
        rm -f -- "$tarball"
        echo "release.sh: git archive of HEAD failed" >&2
        exit 1
    fi
    rm -f -- "$build/source.tar"
fi
tar -xzf "$tarball" -C "$build/source" || {
    echo "release.sh: cannot unpack $tarball" >&2
    exit 1
}
source=$build/source/$source_name
[ -f "$source/CMakeLists.txt" ] || {
    echo "release.sh: $tarball holds no $source_name/CMakeLists.txt" >&2
    exit 1
}

time_from="the source"
[ -n "${SOURCE_DATE_EPOCH:-}" ] && time_from="SOURCE_DATE_EPOCH as the caller set it"
SOURCE_DATE_EPOCH=$(sh "$source/packaging/source-time.sh" "$source")
export SOURCE_DATE_EPOCH
echo "Source time: $SOURCE_DATE_EPOCH" \
    "($(date -u -d "@$SOURCE_DATE_EPOCH" '+%Y-%m-%d %H:%M:%S UTC')), from $time_from"

# Configures one preset in its release folder, without the tests, and
# builds it.
build_preset() {
    if ! cmake --preset "$1" -S "$source" -B "$build/$1" -DIXD_BUILD_TESTS=OFF \
        -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >"$build/$1.log" 2>&1 ||
        ! cmake --build "$build/$1" -j "$jobs" >>"$build/$1.log" 2>&1; then
        cat "$build/$1.log" >&2
        echo "release.sh: the $1 build failed" >&2
        exit 1
    fi
}
build_preset native
build_preset win32

# Packs one preset's build into a folder: cpack installs it, runs the
# pre-build step (signing, with the options given) and the post-build step
# (packaging/normalize.cmake; the .deb is built by
# packaging/deb-package.cmake), and copies the packages there.
pack() {
    preset=$1
    into=$2
    shift 2
    cpack --config "$build/$preset/CPackConfig.cmake" -B "$build/$preset/package" "$@" \
        >>"$build/$preset.log" 2>&1 || {
        cat "$build/$preset.log" >&2
        echo "release.sh: packing $preset failed" >&2
        exit 1
    }
    mkdir -p "$into"
    packed=no
    for file in "$build/$preset/package"/*.zip "$build/$preset/package"/*.deb; do
        if [ -f "$file" ]; then
            cp -- "$file" "$into/"
            packed=yes
        fi
    done
    [ "$packed" = yes ] || {
        echo "release.sh: cpack made no package for $preset" >&2
        exit 1
    }
    rm -rf -- "$build/$preset/package"
}

sums() {
    (cd "$1" && LC_ALL=C sha256sum -- *.tar.gz *.zip *.deb >"$build/SHA256SUMS" &&
        mv -- "$build/SHA256SUMS" SHA256SUMS)
}

pack native "$out"
if [ "$sign_exes" = yes ]; then
    unsigned=$build/unsigned
    pack win32 "$unsigned"
    cp -- "$out"/*.tar.gz "$out"/*.deb "$unsigned/"
    sums "$unsigned"
    pack win32 "$out" -D CPACK_IXD_SIGN_CERT="$IXD_SIGN_CERT" \
        -D CPACK_IXD_SIGN_KEY="$IXD_SIGN_KEY" \
        ${IXD_SIGN_PASS_FILE:+-D CPACK_IXD_SIGN_PASS_FILE="$IXD_SIGN_PASS_FILE"}
    echo "Signed ixd.exe and conwait.exe; the unsigned files are in $unsigned"
else
    pack win32 "$out"
fi
sums "$out"

cd "$out"
if [ -n "${IXD_GPG_KEY:-}" ]; then
    gpg --batch --yes --armor --local-user "$IXD_GPG_KEY" \
        --output SHA256SUMS.asc --detach-sign SHA256SUMS
fi
echo "Release files in $out:"
cat SHA256SUMS
