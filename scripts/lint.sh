#!/bin/sh
# Checks of the sources that the compilers do not make, each reported as one
# line "NAME: passed" or "NAME: FAILED ..." with its details in
# build/lint/NAME.out:
#   - format: the C++ files laid out as .clang-format says (clang-format);
#   - tidy: the C++ names as the .clang-tidy files say (clang-tidy), with the
#     compile commands of build/native and build/win32, each configured
#     first where it has none;
#   - shellcheck: the shell scripts;
#   - pyflakes: the Python files;
#   - packages: every command that the shell scripts, the CMake files and
#     the Python files run comes from a Debian package that
#     scripts/tools.txt lists, on the row of its command
#     (scripts/check-packages.py; scripts/setup.sh installs from that list).
# In a git checkout the tracked files are checked, elsewhere every file
# outside build. Exits non-zero when a check fails.
#   scripts/lint.sh [NAME...]    (default: all five)
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root" || exit 1
out=$root/build/lint
mkdir -p "$out"
any_failed=0

passed() {
    echo "$1: passed"
}

# failed NAME REASON: the check's line, with where its details are.
failed() {
    echo "$2" | cut -c1-400 | sed "s|^|$1: FAILED |; s|\$| (build/lint/$1.out)|"
    any_failed=1
}

in_checkout() {
    git rev-parse --is-inside-work-tree >/dev/null 2>&1
}

# The files to check whose names match one of the patterns, one a line.
files_named() {
    if in_checkout; then
        git ls-files -- "$@"
    else
        first=1
        for pattern in "$@"; do
            [ "$first" = 1 ] || set -- "$@" -o
            set -- "$@" -name "$pattern"
            first=0
            shift
        done
        find . -path ./build -prune -o -type f \( "$@" \) -print | sed 's|^\./||'
    fi
}

# Every file to check, one a line.
all_files() {
    if in_checkout; then
        git ls-files
    else
        find . -path ./build -prune -o -type f -print | sed 's|^\./||'
    fi
}

# The files named by the pattern, and those without an extension whose
# first line runs the interpreter that the second pattern matches.
scripts_of() {
    {
        files_named "$1"
        all_files | while read -r file; do
            case ${file##*/} in
                *.*) ;;
                *) head -n 1 "$file" 2>/dev/null | grep -q "^#!.*[/ ]$2\$" && echo "$file" ;;
            esac
        done
    } | sort -u
}

# The files that a compiler-like report on standard input names as
# FILE:LINE:COLUMN: error, one a line.
files_with_errors() {
    grep -o '^[^ :]*:[0-9]*:[0-9]*: error' | cut -d: -f1 | sed "s|^$root/||"
}

# The files that a checker's report on standard input names, on one line.
files_in_report() {
    case $1 in
        format | tidy) files_with_errors ;;
        shellcheck) sed -n 's/^In \([^ ]*\) line [0-9]*:$/\1/p' ;;
        pyflakes) cut -d: -f1 | grep -v ' ' ;;
    esac | sort -u | tr '\n' ' ' | sed 's/ $//'
}

check_format() {
    files_named '*.cpp' '*.h' >"$out/format.files"
    run_checker format clang-format --dry-run -Werror
}

# The files that a build's compile commands name, relative to the tree.
compiled_files() {
    python3 - "$1/compile_commands.json" "$root" <<'EOF'
import json
import os
import sys

with open(sys.argv[1]) as commands:
    for entry in json.load(commands):
        path = os.path.join(entry["directory"], entry["file"])
        print(os.path.relpath(os.path.normpath(path), sys.argv[2]))
EOF
}

# The cross compiler's C++ and Windows header folders, for clang-tidy to
# find what the build's compiler finds. Its own intrinsics and fixed C
# headers are left out: clang brings its own.
windows_headers() {
    compiler=$(sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")$/\1/p' \
        build/win32/CMakeFiles/*/CMakeCXXCompiler.cmake | head -n 1)
    "$compiler" -E -x c++ -v /dev/null 2>&1 |
        sed -n '/^#include <\.\.\.>/,/^End of search list/p' |
        grep -e '/c++' -e '/i686-w64-mingw32/include$' |
        sed 's/^ */--extra-arg=-isystem/'
}

# Runs clang-tidy over the files listed in $1 with the build $2's compile
# commands and the further arguments given.
run_tidy() {
    list=$1
    build=$2
    shift 2
    [ -s "$list" ] || return 0
    tr '\n' '\0' <"$list" | xargs -0 -P 2 -n 4 clang-tidy -p "$build" --quiet "$@" >>"$out/tidy.out" 2>&1
}

check_tidy() {
    : >"$out/tidy.out"
    for preset in native win32; do
        [ -f "build/$preset/compile_commands.json" ] && continue
        if ! cmake --preset "$preset" >>"$out/tidy.out" 2>&1 ||
            [ ! -f "build/$preset/compile_commands.json" ]; then
            failed tidy "cmake --preset $preset made no compile commands"
            return
        fi
    done
    compiled_files build/native >"$out/tidy-native.compiled"
    compiled_files build/win32 >"$out/tidy-win32.compiled"
    # Each file with the build that compiles it; one that no build compiles
    # (a fuzz target, a benchmark's helper) with the commands of its nearest
    # neighbour there, in the Windows build when it includes windows.h.
    : >"$out/tidy-native.files"
    : >"$out/tidy-win32.files"
    files_named '*.cpp' | while read -r file; do
        if grep -qxF "$file" "$out/tidy-native.compiled"; then
            echo "$file" >>"$out/tidy-native.files"
        elif grep -qxF "$file" "$out/tidy-win32.compiled" || grep -q '<windows.h>' "$file"; then
            echo "$file" >>"$out/tidy-win32.files"
        else
            echo "$file" >>"$out/tidy-native.files"
        fi
    done
    status=0
    run_tidy "$out/tidy-native.files" build/native || status=$?
    # shellcheck disable=SC2046 # one argument a line
    run_tidy "$out/tidy-win32.files" build/win32 --extra-arg-before=--target=i686-w64-mingw32 \
        $(windows_headers) || status=$?
    # clang-tidy reports a .clang-tidy it cannot read and goes on without it.
    if grep -q '^Error parsing' "$out/tidy.out"; then
        failed tidy "$(grep '^Error parsing' "$out/tidy.out" | sort -u | tr '\n' ' ')"
    elif [ "$status" = 0 ]; then
        passed tidy
    else
        named=$(files_in_report tidy <"$out/tidy.out")
        failed tidy "clang-tidy, exit code $status: ${named:-no file named}"
    fi
}

# Runs a checker over the files listed in build/lint/NAME.files:
#   run_checker NAME TOOL [ARGUMENT...]
run_checker() {
    name=$1
    shift
    tr '\n' '\0' <"$out/$name.files" | xargs -0 -r "$@" >"$out/$name.out" 2>&1
    status=$?
    if [ "$status" = 0 ]; then
        passed "$name"
    else
        named=$(files_in_report "$name" <"$out/$name.out")
        failed "$name" "$*, exit code $status: ${named:-no file named}"
    fi
}

# The scripts of one language, by their extension or interpreter, checked:
#   check_scripts NAME TOOL EXTENSION INTERPRETER
check_scripts() {
    scripts_of "$3" "$4" >"$out/$1.files"
    run_checker "$1" "$2"
}

# Every command the tree's scripts run, found in them, from a package on the
# list in scripts/tools.txt; each problem is one sentence of the FAILED line.
check_packages() {
    {
        scripts_of '*.sh' '\(ba\|da\)\?sh'
        files_named '*.py' '*.cmake' '*CMakeLists.txt'
    } | sort -u >"$out/packages.files"
    python3 scripts/check-packages.py "$root" <"$out/packages.files" >"$out/packages.out" 2>&1
    status=$?
    problems=$(sed -n 's/^problem: //p' "$out/packages.out" | tr '\n' ';' | sed 's/;$//; s/;/; /g')
    if [ "$status" = 0 ]; then
        passed packages
    else
        failed packages "${problems:-scripts/check-packages.py, exit code $status}"
    fi
}

# installed NAME TOOL: whether the check's tool is there; its failure if not.
installed() {
    command -v "$2" >/dev/null 2>&1 && return 0
    failed "$1" "$2 is not installed (scripts/setup.sh installs it)"
    return 1
}

[ $# = 0 ] && set -- format tidy shellcheck pyflakes packages
for check in "$@"; do
    case $check in
        format) installed format clang-format && check_format ;;
        tidy) installed tidy clang-tidy && check_tidy ;;
        shellcheck) installed shellcheck shellcheck && check_scripts shellcheck shellcheck '*.sh' '\(ba\|da\)\?sh' ;;
        pyflakes) installed pyflakes pyflakes3 && check_scripts pyflakes pyflakes3 '*.py' 'python3\?' ;;
        packages) installed packages shfmt && check_packages ;;
        *)
            echo "lint.sh: no check $check (format, tidy, shellcheck, pyflakes, packages)" >&2
            exit 2
            ;;
    esac
done
exit $any_failed
