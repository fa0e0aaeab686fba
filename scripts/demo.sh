#!/bin/sh
# Builds the native ixd and runs it on examples/sample.pdf in a fresh
# folder, then shows what it extracted next to the JPEG files that went in.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
cmake --preset native -S "$root" >/dev/null
cmake --build "$root/build/native" --target ixd -j2 >/dev/null
work=$(mktemp -d)
cd "$work"
"$root/build/native/bin/ixd" "$root/examples/sample.pdf" /NOASK
echo
ls -l "$work/PDF_to_JPG_files"
for n in 1 2; do
    cmp "PDF_to_JPG_files/page000$((n - 1)).jpg" "$root/examples/sample-$n.jpg" &&
        echo "page000$((n - 1)).jpg is byte for byte examples/sample-$n.jpg"
done
