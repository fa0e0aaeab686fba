#!/bin/sh
# Remakes sample.pdf: two JPEG images made by make-jpeg.py, wrapped into a
# PDF by img2pdf, which stores each JPEG unchanged as a /DCTDecode stream.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
"$here/../scripts/make-jpeg.py" 64 48 1 "$here/sample-1.jpg"
"$here/../scripts/make-jpeg.py" 48 64 2 "$here/sample-2.jpg"
img2pdf --producer "" --creationdate "" --moddate "" \
    "$here/sample-1.jpg" "$here/sample-2.jpg" -o "$here/sample.pdf"
