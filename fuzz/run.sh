#!/bin/sh
# Builds the libFuzzer targets with clang and runs them side by side, each
# for a bounded time from the seed corpus and the kept reproducers. Prints
# one line for each target once both have ended, and fails on any finding;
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
set --
for target in $targets; do
    set -- "$@" "fuzz_$target"
done
cmake --build "$build" -j2 --target "$@"
python3 "$root/fuzz/make_corpus.py" "$build/seeds"

# Starts one target in the background, in a folder of its own (the
# launcher's check writes its result file in the current one), its output
# in its log; `started` is its process id.
start_target() {
    target=$1
    corpus="$build/corpus/$target"
    findings="$build/findings/$target"
    work="$build/work/$target"
    mkdir -p "$corpus" "$findings" "$work"
    set -- "$corpus" "$build/seeds/$target"
    if [ -d "$root/fuzz/reproducers/$target" ]; then
        set -- "$@" "$root/fuzz/reproducers/$target"
    fi
    dict="$root/fuzz/$target.dict"
    if [ -f "$dict" ]; then
        set -- "-dict=$dict" "$@"
    fi
    (cd "$work" && exec "$build/bin/fuzz_$target" -max_total_time="$seconds" -timeout=25 \
        -print_final_stats=1 -artifact_prefix="$findings/" "$@") >"$build/fuzz-$target.log" 2>&1 &
    started=$!
}

# Both targets at once, one on each core; an interrupted run stops both.
pids=
trap 'kill $pids 2>/dev/null; exit 130' INT TERM
for target in $targets; do
    start_target "$target"
    pids="$pids$started "
done

# Each target's line once it has ended, in the order of $targets.
status=0
waiting=$pids
for target in $targets; do
    pid=${waiting%% *}
    waiting=${waiting#* }
    log="$build/fuzz-$target.log"
    if wait "$pid"; then
        echo "fuzz_$target: $(grep -o 'number_of_executed_units: [0-9]*' "$log"), no finding"
    else
        echo "fuzz_$target: FINDING (inputs in $build/findings/$target)"
        tail -n 60 "$log"
        status=1
    fi
done
exit $status
