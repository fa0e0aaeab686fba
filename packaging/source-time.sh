#!/bin/sh
# Prints the source time of the tree ROOT, in seconds since 1970: the one
# time that every file of a release carries, whoever builds it wherever.
#
#   sh packaging/source-time.sh ROOT
#
# In this order:
#   1. SOURCE_DATE_EPOCH, when the caller has set it: a distribution that
#      rebuilds the package takes the time from its own changelog.
#   2. The committer time of the last commit: from git in a checkout, or in
#      an unpacked `git archive` from packaging/commit-time, which the archive
#      fills in (export-subst in .gitattributes).
#   3. The date of the newest entry of packaging/linux/changelog, in a tree
#      that has neither (a copy of the files alone).
#
# The time must lie where every release format can hold it: the zip's
# member times start in 1980 and its extended time field is a signed 32-bit
# count of seconds. Anything outside is refused, so that no build starts.
set -eu

earliest=315532800 # 1980-01-01 00:00:00 UTC
latest=2147483647  # 2038-01-19 03:14:07 UTC

fail() {
    echo "source-time.sh: $*" >&2
    exit 1
}

# Prints the time, without leading zeros, if the formats can hold it.
within_range() {
    time=$(printf '%s\n' "$1" | sed 's/^0*//')
    # More digits than the latest time has cannot be compared as a number.
    if [ "${#time}" -gt "${#latest}" ] || [ "${time:-0}" -lt "$earliest" ] ||
        [ "$time" -gt "$latest" ]; then
        fail "$2 $1 is outside what the release files can hold:" \
            "$earliest (1980-01-01 00:00:00 UTC) to $latest (2038-01-19 03:14:07 UTC)"
    fi
    echo "$time"
}

[ $# = 1 ] || fail "usage: sh packaging/source-time.sh ROOT"
root=$1

if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
    case $SOURCE_DATE_EPOCH in
    *[!0-9]*) fail "SOURCE_DATE_EPOCH is not a number of seconds: $SOURCE_DATE_EPOCH" ;;
    esac
    within_range "$SOURCE_DATE_EPOCH" SOURCE_DATE_EPOCH
    exit 0
fi

if [ -e "$root/.git" ]; then
    # The checkout may belong to another user; reading one commit's time
    # runs nothing of the repository's own.
    time=$(git -c safe.directory="$root" -C "$root" log -1 --format=%ct) ||
        fail "cannot read the time of the last commit in $root"
    within_range "$time" "the last commit's time"
    exit 0
fi

# Outside an archive the file holds its placeholder, which is no number.
time=$(cat "$root/packaging/commit-time" 2>/dev/null || true)
case $time in
'' | *[!0-9]*) ;;
*)
    within_range "$time" "the commit time in packaging/commit-time"
    exit 0
    ;;
esac

time=$(dpkg-parsechangelog -l "$root/packaging/linux/changelog" -S Timestamp) ||
    fail "no commit time and no dated entry in $root/packaging/linux/changelog"
within_range "$time" "the changelog's time"
