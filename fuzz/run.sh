#!/bin/sh
# Builds the libFuzzer targets with clang and runs each one for a bounded
# time from the seed corpus and the kept reproducers. Fails on any finding;
# the input that caused it is left in BUILD_DIR/findings/TARGET/.
#   fuzz/run.sh [BUILD_DIR [SECONDS]]    (defaults: build/fuzz, 60)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/fuzz}
mkdir -p "$build"
build=$(cd "$build" && pwd)
seconds=${2:-60}
targets="extractor launcher"

cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Release \
    -DIXD_FUZZ=ON -DIXD_BUILD_TESTS=OFF >/dev/null
for target in $targets; do
    cmake --build "$build" -j2 --target "fuzz_$target"
done
python3 "$root/fuzz/make_corpus.py" "$build/seeds"

# The launcher's check writes its result file in the current directory.
cd "$build"
status=0
for target in $targets; do
    corpus="$build/corpus/$target"
    findings="$build/findings/$target"
    mkdir -p "$corpus" "$findings"
    set -- "$corpus" "$build/seeds/$target"
    [ -d "$root/fuzz/reproducers/$target" ] && set -- "$@" "$root/fuzz/reproducers/$target"
    dict="$root/fuzz/$target.dict"
    [ -f "$dict" ] && set -- "-dict=$dict" "$@"
    log="$build/fuzz-$target.log"
    if "$build/bin/fuzz_$target" -max_total_time="$seconds" -timeout=25 -print_final_stats=1 \
            -artifact_prefix="$findings/" "$@" >"$log" 2>&1; then
        echo "fuzz_$target: $(grep -o 'number_of_executed_units: [0-9]*' "$log"), no finding"
    else
        echo "fuzz_$target: FINDING (inputs in $findings)"
        tail -n 60 "$log"
        status=1
    fi
done
exit $status
