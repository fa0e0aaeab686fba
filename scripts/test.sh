#!/bin/sh
# Builds both presets and runs every test: natively, then the Windows
# programs under Wine.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/setup.sh
for preset in native win32; do
    cmake --preset "$preset"
    cmake --build --preset "$preset" -j2
done
# The Windows release zip; its contents are checked by the win32 tests.
cmake --build --preset win32 --target package
status=0
for preset in native win32; do
    ctest --preset "$preset" || status=1
done
# The native suite once more with AddressSanitizer and UndefinedBehaviorSanitizer.
cmake --preset native-asan
cmake --build --preset native-asan -j2
ctest --preset native-asan || status=1
# Each fuzz target for a minute; any finding fails.
sh fuzz/run.sh build/fuzz 60 || status=1
exit $status
