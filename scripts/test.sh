#!/bin/sh
# Builds and runs every test: the lints (clang-format, clang-tidy, shellcheck,
# pyflakes, the packages of the commands), the native preset, the win32
# preset (its tests under Wine) with the Windows release zip, the release
# made twice by scripts/release.sh (signed from the checkout, then from its
# source tarball by reprotest, and the two compared), the native suite once
# more with AddressSanitizer and UndefinedBehaviorSanitizer, then the fuzz
# targets side by side for a minute. Goes on past a failed step, and ends with one line "N passed, N
# failed" over every test of every preset and every fuzz target; exits
# non-zero if anything failed, a build included.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root" || exit 1
results=$root/build/test-results

passed=0
failed=0
report="" # one line per step, shown above the closing line

add_report() {
    report="$report$1
"
}

# Counts one failure that is not a test (a build, the zip, a missing result).
fail_step() {
    failed=$((failed + 1))
    add_report "FAILED  $1"
}

elapsed_since() {
    s=$(($(date +%s) - $1))
    echo "$((s / 60)) min $((s % 60)) s"
}

finish() {
    echo
    printf '%s' "$report"
    echo "$passed passed, $failed failed"
    [ "$failed" = 0 ] && exit 0
    exit 1
}

# Prints "PASSED FAILED SKIPPED" from a ctest JUnit file, then the name of
# each failed test on a line of its own. A test that did not run counts as
# failed (a missing executable, a failed fixture), unless it skipped itself
# through its skip code; a disabled test counts as skipped.
count_junit() {
    python3 - "$1" <<'EOF'
import sys
import xml.etree.ElementTree as ET

try:
    suite = ET.parse(sys.argv[1]).getroot()
except (OSError, ET.ParseError) as error:
    sys.exit(f"cannot read {sys.argv[1]}: {error}")
passed = skipped = 0
failed = []
for case in suite.iter("testcase"):
    status = case.get("status")
    skip = case.find("skipped")
    if status == "run":
        passed += 1
    elif status == "disabled" or (
        status == "notrun"
        and skip is not None
        and skip.get("message", "").startswith("SKIP_")
    ):
        skipped += 1
    else:
        failed.append(case.get("name"))
print(passed, len(failed), skipped)
for name in failed:
    print(name)
EOF
}

# Runs the tests of one preset and adds them to the totals.
run_ctest() {
    junit=$results/$preset.xml
    rm -f "$junit"
    ctest --preset "$preset" --no-tests=error --output-junit "$junit"
    ctest_status=$?
    if ! counts=$(count_junit "$junit"); then
        fail_step "$preset: no test results (ctest exit code $ctest_status)"
        return
    fi
    read -r ok bad skipped <<EOF
$counts
EOF
    passed=$((passed + ok))
    failed=$((failed + bad))
    line="$preset: $ok passed, $bad failed"
    [ "$skipped" != 0 ] && line="$line, $skipped skipped"
    add_report "$line ($(elapsed_since "$started"))"
    [ "$bad" != 0 ] && add_report "$(echo "$counts" | tail -n +2 | sed "s/^/FAILED  $preset: /")"
    if [ "$ctest_status" != 0 ] && [ "$bad" = 0 ]; then
        fail_step "$preset: ctest failed (exit code $ctest_status) with no failed test"
    fi
}

# Configures and builds one preset, makes any extra targets, runs its tests.
run_preset() {
    preset=$1
    shift
    started=$(date +%s)
    if ! cmake --preset "$preset" || ! cmake --build --preset "$preset" -j2; then
        fail_step "$preset: the build failed; its tests were not run"
        return
    fi
    for target in "$@"; do
        cmake --build --preset "$preset" --target "$target" ||
            fail_step "$preset: target $target failed"
    done
    run_ctest
}

# What the lines of a step's checks look like: a passed and a failed one
# (grep patterns), what stands before a failed one in the report, and the
# words for a failure and for a check. The lints and the release checks
# print "NAME: passed" or "NAME: FAILED ...", fuzz/run.sh "fuzz_TARGET: ...,
# no finding" or "fuzz_TARGET: FINDING ...".
line_forms() {
    case $1 in
        fuzz)
            passed_form='^fuzz_[A-Za-z0-9_]*: .*, no finding$'
            failed_form='^fuzz_[A-Za-z0-9_]*: FINDING '
            failed_prefix="FAILED  "
            a_failure="finding"
            a_check="fuzz target"
            ;;
        *)
            passed_form='^[a-z]*: passed$'
            failed_form='^[a-z]*: FAILED'
            failed_prefix="FAILED  $1: "
            a_failure="failed check"
            a_check="check"
            ;;
    esac
}

# Runs a step whose checks each report one line (line_forms) and counts
# each line as one test:
#   run_checks STEP WHAT COMMAND [ARGUMENT...]
run_checks() {
    step=$1
    what=$2
    shift 2
    line_forms "$step"
    started=$(date +%s)
    rm -f "$results/$step.status"
    {
        "$@"
        echo $? >"$results/$step.status"
    } 2>&1 | tee "$results/$step.out"
    good=$(grep -c "$passed_form" "$results/$step.out")
    bad=$(grep -c "$failed_form" "$results/$step.out")
    passed=$((passed + good))
    failed=$((failed + bad))
    add_report "$step: $good passed, $bad failed ($(elapsed_since "$started"))"
    [ "$bad" != 0 ] && add_report "$(grep "$failed_form" "$results/$step.out" | cut -c1-200 | sed "s/^/$failed_prefix/")"
    status=$(cat "$results/$step.status" 2>/dev/null)
    if [ "$status" != 0 ] && [ "$bad" = 0 ]; then
        fail_step "$step: $what failed (exit code ${status:-unknown}) with no $a_failure"
    elif [ "$good" = 0 ] && [ "$bad" = 0 ]; then
        fail_step "$step: no $a_check reported"
    fi
}

# The checks that the compilers do not make: the C++ layout (clang-format)
# and names (clang-tidy), the shell scripts (shellcheck), the Python files
# (pyflakes) and the packages of the commands the scripts run. The details
# are in build/lint.
run_lint() {
    run_checks lint scripts/lint.sh sh scripts/lint.sh
}

# The fuzz targets, side by side for a minute; each counts as one test.
run_fuzz() {
    run_checks fuzz fuzz/run.sh sh fuzz/run.sh build/fuzz 60
}

# The release files, made by scripts/release.sh from a checkout with
# throwaway signing keys and, by reprotest, from its source tarball in
# another path, umask, time zone, clock, user and more, must be the same
# bytes (diffoscope's report shows where they are not); the source tarball
# must hold the commit, and the signed files must verify. Each of the three
# checks counts as one test.
run_release() {
    run_checks release check_release.py \
        python3 packaging/tests/check_release.py --source "$root" --work "$root/build/release-check"
}

if ! sh scripts/setup.sh; then
    fail_step "setup: scripts/setup.sh failed; nothing was built"
    finish
fi
mkdir -p "$results"
# Every temporary file of the tools started from here on (Wine, lintian,
# reprotest, diffoscope, the compilers, ...) goes into the build tree,
# emptied first, not into /tmp. (apt, above, keeps its own.)
TMPDIR=$root/build/tmp
rm -rf "$TMPDIR"
mkdir -p "$TMPDIR"
export TMPDIR

run_lint
run_preset native
# The release zip; the win32 tests pack one of their own and check that.
run_preset win32 package
run_release
run_preset native-asan
run_fuzz
finish
