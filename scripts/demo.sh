#!/bin/sh
# Builds the native ixd and runs it on examples/sample.pdf in build/demo
# (emptied first, so each run starts afresh), then shows what it extracted
# next to the JPEG files that went in. It needs a compiler, make and cmake
# alone: the build, in build/native-demo, leaves the tests out, and the
# preset's own folder stays for the test command.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
sh "$root/scripts/setup.sh" demo
cmake --preset native -S "$root" -B "$root/build/native-demo" -DIXD_BUILD_TESTS=OFF \
    -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >/dev/null
cmake --build "$root/build/native-demo" --target ixd -j2 >/dev/null
demo=$root/build/demo
rm -rf "$demo"
mkdir -p "$demo"
cd "$demo"
"$root/build/native-demo/bin/ixd" "$root/examples/sample.pdf" /NOASK
echo
echo "Extracted into $demo/PDF_to_JPG_files:"
ls -l "$demo/PDF_to_JPG_files"
status=0
for n in 1 2; do
    if cmp "PDF_to_JPG_files/page000$((n - 1)).jpg" "$root/examples/sample-$n.jpg"; then
        echo "page000$((n - 1)).jpg is byte for byte examples/sample-$n.jpg"
    else
        status=1
    fi
done
exit $status
