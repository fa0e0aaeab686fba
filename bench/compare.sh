#!/bin/bash
# Times ixd against a plain copy and two PDF tools on two large PDFs.
#
#   bench/compare.sh [options]
#     --ixd PATH       native ixd                (default build/native/bin/ixd)
#     --exe PATH       ixd.exe for Wine          (default build/win32/bin/ixd.exe)
#     --before PATH    an earlier native ixd, timed beside the current one
#     --work DIR       scratch directory         (default build/bench)
#     --runs N         timed rounds              (default 7)
#     --inputs LIST    images, text or both      (default "images text")
#
# images.pdf: 80 random-content JPEGs of 2000x1500 pixels at quality 92 (40
# distinct ones made with cjpeg, each used twice), joined with img2pdf,
# about 222 MB: nearly every byte is copied into an image file.
# text.pdf: about 228 MB of uncompressed text pages with three small JPEGs,
# made with reportlab (make_text_pdf.py): nearly nothing is written.
# Both are made once and kept in the scratch directory.
#
# For each input: the page cache is warmed, ixd's images are checked byte
# for byte against the JPEGs, then the tools run in alternating rounds,
# each into a fresh empty folder with no dirty pages left by the one before.
# Printed: the fastest and the median run of each tool, ixd's ratio to each
# other tool (fastest to fastest, median to median), and the peak resident
# memory of one run of ixd. Wine's start-up is timed apart, as ixd.exe on a
# PDF of one tiny image. Tools that are not installed are left out.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
ixd=$root/build/native/bin/ixd
exe=$root/build/win32/bin/ixd.exe
before=
work=$root/build/bench
runs=7
inputs="images text"
while [ $# -gt 0 ]; do
    case $1 in
        --ixd) ixd=$(realpath "$2"); shift 2 ;;
        --exe) exe=$(realpath "$2"); shift 2 ;;
        --before) before=$(realpath "$2"); shift 2 ;;
        --work) mkdir -p "$2"; work=$(realpath "$2"); shift 2 ;;
        --runs) runs=$2; shift 2 ;;
        --inputs) inputs=$2; shift 2 ;;
        *) sed -n '2,25p' "$0"; exit 2 ;;
    esac
done

have() { command -v "$1" >/dev/null 2>&1; }
# Debian's python3, which has reportlab, even where another one comes first.
python=python3
[ -x /usr/bin/python3 ] && python=/usr/bin/python3
for tool in img2pdf cjpeg "$python"; do
    have "$tool" || { echo "compare.sh needs $tool" >&2; exit 1; }
done
[ -x "$ixd" ] || { echo "no native ixd at $ixd" >&2; exit 1; }
use_wine=0
if [ -f "$exe" ] && have wine; then use_wine=1; fi

mkdir -p "$work/jpeg"
cd "$work"

# --- the inputs ------------------------------------------------------------
make_jpeg() {  # make_jpeg SEED WIDTH HEIGHT OUT: random pixels at quality 92
    "$python" -c '
import random, sys
random.seed(int(sys.argv[1]))
w, h = int(sys.argv[2]), int(sys.argv[3])
sys.stdout.buffer.write(b"P6\n%d %d\n255\n" % (w, h) + random.randbytes(w * h * 3))
' "$1" "$2" "$3" | cjpeg -quality 92 >"$4"
}
# The JPEGs of each input, in the order ixd must write them.
images_jpegs=()
for copy in 1 2; do
    for i in $(seq -w 0 39); do images_jpegs+=("jpeg/$i.jpg"); done
done
text_jpegs=(jpeg/small0.jpg jpeg/small1.jpg jpeg/small2.jpg)
if [ ! -f images.pdf ]; then
    echo "making 40 JPEGs and images.pdf ..."
    for i in $(seq -w 0 39); do make_jpeg "$i" 2000 1500 "jpeg/$i.jpg"; done
    img2pdf -o images.pdf "${images_jpegs[@]}"
fi
if [ ! -f text.pdf ]; then
    echo "making text.pdf ..."
    for i in 0 1 2; do make_jpeg "10$i" 64 48 "jpeg/small$i.jpg"; done
    "$python" "$root/bench/make_text_pdf.py" text.pdf "${text_jpegs[@]}" --megabytes 280
fi
tiny=$work/tiny.pdf
if [ ! -f "$tiny" ]; then
    make_jpeg 7 8 8 jpeg/tiny.jpg
    img2pdf -o "$tiny" jpeg/tiny.jpg
fi

# --- the contestants -------------------------------------------------------
export WINEPREFIX=$work/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
if [ $use_wine = 1 ] && [ ! -d "$WINEPREFIX" ]; then
    echo "making the Wine prefix ..."
    wineboot -i >/dev/null 2>&1 && wineserver -w
fi
# One server for all runs, kept 60 s after each last client (it may already
# be running, then it stays as it is).
[ $use_wine = 1 ] && { wineserver -p 60 >/dev/null 2>&1 || true; }

names=(cp ixd)
run_cp() { cp "$pdf" .; }
run_ixd() { "$ixd" "$pdf" /NOASK >/dev/null </dev/null; }
if [ -n "$before" ]; then
    names+=(ixd_before)
    run_ixd_before() { "$before" "$pdf" /NOASK >/dev/null </dev/null; }
fi
if [ $use_wine = 1 ]; then
    names+=(wine_startup ixd_exe)
    # The same program on a PDF of one small image: Wine's start-up and exit.
    tiny_win=$(winepath -w "$tiny")
    run_wine_startup() { wine "$exe" "$tiny_win" /NOASK >/dev/null </dev/null; }
    run_ixd_exe() { wine "$exe" "$pdf_win" /NOASK >/dev/null </dev/null; }
fi
if have mutool; then
    names+=(mutool)
    run_mutool() { mutool extract "$pdf" >/dev/null 2>&1; }
fi
if have pdfimages; then
    names+=(pdfimages)
    run_pdfimages() { pdfimages -j "$pdf" img; }
fi

# Runs one contestant in a fresh folder and prints its wall time in seconds.
# Each starts with no dirty pages left by the previous one, so that no
# write-back of earlier output runs during the measurement.
timed() {
    rm -rf run && mkdir run && sync && cd run
    local start end
    start=$(date +%s%N)
    "run_$1"
    end=$(date +%s%N)
    cd ..
    rm -rf run
    awk -v ns=$((end - start)) 'BEGIN {printf "%.4f\n", ns / 1e9}'
}

median() { tr ' ' '\n' | grep . | sort -g | awk '{a[NR] = $1} END {
    if (NR % 2) print a[(NR + 1) / 2]; else printf "%.4f\n", (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
fastest() { tr ' ' '\n' | grep . | sort -g | head -1; }
ratio() {  # ratio LABEL A_FAST B_FAST A_MEDIAN B_MEDIAN
    awk -v a="$2" -v b="$3" -v c="$4" -v d="$5" \
        'BEGIN {printf "%-34s %8.2f %8.2f\n", "'"$1"'", a / b, c / d}'
}

# Checks that ixd wrote exactly the JPEGs given, in order.
check_ixd() {
    rm -rf check && mkdir check && (cd check && run_ixd)
    local n=0 name
    for jpeg in "$@"; do
        name=$(printf 'page%04d.jpg' $n)
        cmp -s "check/PDF_to_JPG_files/$name" "$jpeg" ||
            { echo "ixd: $name differs from $jpeg" >&2; exit 1; }
        n=$((n + 1))
    done
    [ "$(ls check/PDF_to_JPG_files | wc -l)" = $n ] ||
        { echo "ixd: not $n images from $pdf" >&2; exit 1; }
    rm -rf check
}

bench_input() {  # bench_input NAME
    pdf=$work/$1.pdf
    [ $use_wine = 1 ] && pdf_win=$(winepath -w "$pdf")
    local size jpegs
    size=$(stat -c %s "$pdf")
    if [ "$1" = images ]; then jpegs=("${images_jpegs[@]}"); else jpegs=("${text_jpegs[@]}"); fi
    cat "$pdf" >/dev/null
    check_ixd "${jpegs[@]}"
    for name in "${names[@]}"; do timed "$name" >/dev/null; done

    declare -A times
    for round in $(seq 1 "$runs"); do
        for name in "${names[@]}"; do
            times[$name]+="$(timed "$name") "
        done
    done

    declare -A med fast
    echo
    echo "$1.pdf: $(awk -v s="$size" 'BEGIN {printf "%.1f MB", s / 1e6}'), ${#jpegs[@]} JPEGs," \
        "$runs alternating rounds, page cache warm, $(nproc) cores"
    printf '%-14s %9s %9s %9s   %s\n' tool fastest median MB/s "every run (s)"
    for name in "${names[@]}"; do
        med[$name]=$(echo "${times[$name]}" | median)
        fast[$name]=$(echo "${times[$name]}" | fastest)
        rate=$(awk -v s="$size" -v t="${med[$name]}" 'BEGIN {printf "%.0f", s / 1e6 / t}')
        [ "$name" = wine_startup ] && rate=-
        printf '%-14s %9.3f %9.3f %9s   %s\n' "$name" "${fast[$name]}" "${med[$name]}" "$rate" \
            "${times[$name]}"
    done
    echo
    printf '%-34s %8s %8s\n' ratio fastest median
    for name in cp ixd_before mutool pdfimages; do
        [ -n "${med[$name]:-}" ] || continue
        ratio "ixd / $name" "${fast[ixd]}" "${fast[$name]}" "${med[ixd]}" "${med[$name]}"
    done
    if [ $use_wine = 1 ]; then
        local fast_net med_net
        fast_net=$(awk -v a="${fast[ixd_exe]}" -v b="${fast[wine_startup]}" 'BEGIN {print a - b}')
        med_net=$(awk -v a="${med[ixd_exe]}" -v b="${med[wine_startup]}" 'BEGIN {print a - b}')
        ratio "(ixd.exe - Wine start-up) / ixd" "$fast_net" "${fast[ixd]}" "$med_net" "${med[ixd]}"
    fi
    if [ -x /usr/bin/time ]; then
        rm -rf run && mkdir run && cd run
        /usr/bin/time -f "%M" -o ../rss "$ixd" "$pdf" /NOASK >/dev/null </dev/null
        cd .. && rm -rf run
        echo "peak resident memory of ixd: $(cat rss) KiB"
    fi
}

for input in $inputs; do bench_input "$input"; done
[ $use_wine = 1 ] && { wineserver -k 2>/dev/null || true; }
