#!/bin/bash
# Times ixd against a plain copy and two PDF tools on one large PDF of JPEGs.
#
#   bench/compare.sh [options]
#     --ixd PATH       native ixd          (default build/native/bin/ixd)
#     --exe PATH       ixd.exe for Wine    (default build/win32/bin/ixd.exe)
#     --work DIR       scratch directory   (default build/bench)
#     --runs N         timed rounds        (default 5)
#     --images N       distinct JPEGs, each placed 4 times in the PDF (default 20)
#
# The PDF (about 11 MB per distinct JPEG) is made once with img2pdf from
# random-content JPEGs written by cjpeg and kept in the scratch directory.
# Every tool writes into a fresh empty folder; the rounds alternate the
# tools, the page cache is warmed first, and the medians are printed with
# MB/s, the fastest run and the ratios of the medians. Wine's own start-up
# is timed on a tiny PDF and reported separately. Tools that are not
# installed are left out.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
ixd=$root/build/native/bin/ixd
exe=$root/build/win32/bin/ixd.exe
work=$root/build/bench
runs=5
images=20
while [ $# -gt 0 ]; do
    case $1 in
        --ixd) ixd=$(realpath "$2"); shift 2 ;;
        --exe) exe=$(realpath "$2"); shift 2 ;;
        --work) mkdir -p "$2"; work=$(realpath "$2"); shift 2 ;;
        --runs) runs=$2; shift 2 ;;
        --images) images=$2; shift 2 ;;
        *) sed -n '2,18p' "$0"; exit 2 ;;
    esac
done

have() { command -v "$1" >/dev/null 2>&1; }
for tool in img2pdf cjpeg python3; do
    have "$tool" || { echo "compare.sh needs $tool" >&2; exit 1; }
done
[ -x "$ixd" ] || { echo "no native ixd at $ixd" >&2; exit 1; }
use_wine=0
if [ -f "$exe" ] && have wine; then use_wine=1; fi

mkdir -p "$work"
cd "$work"
pdf=$work/input.pdf

# --- the input -------------------------------------------------------------
make_jpeg() {  # make_jpeg SEED OUT: 2000x1450 random pixels at quality 92
    python3 -c '
import random, sys
random.seed(int(sys.argv[1]))
w, h = 2000, 1450
sys.stdout.buffer.write(b"P6\n%d %d\n255\n" % (w, h) + random.randbytes(w * h * 3))
' "$1" | cjpeg -quality 92 >"$2"
}
if [ ! -f "$pdf" ] || [ "$(cat jpeg/count 2>/dev/null)" != "$images" ]; then
    echo "making $images JPEGs and the PDF ..."
    rm -rf jpeg && mkdir jpeg
    list=()
    for i in $(seq -w 0 $((images - 1))); do
        make_jpeg "$i" "jpeg/$i.jpg"
    done
    for copy in 1 2 3 4; do
        for i in $(seq -w 0 $((images - 1))); do list+=("jpeg/$i.jpg"); done
    done
    img2pdf -o "$pdf" "${list[@]}"
    echo "$images" >jpeg/count
fi
size=$(stat -c %s "$pdf")
tiny=$work/tiny.pdf
if [ ! -f "$tiny" ]; then
    printf 'P6\n8 8\n255\n%0192d' 0 | cjpeg >jpeg/tiny.jpg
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
if [ $use_wine = 1 ]; then
    names+=(wine_startup ixd_exe)
    # The same program on a PDF of one small image: Wine's start-up and exit.
    tiny_win=$(winepath -w "$tiny")
    pdf_win=$(winepath -w "$pdf")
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
    echo $(((end - start) / 1000)) | awk '{printf "%.4f\n", $1 / 1e6}'
}

# Warm the page cache and check that ixd extracts the JPEGs unchanged.
cat "$pdf" >/dev/null
rm -rf check && mkdir check && (cd check && run_ixd)
n=0
for copy in 1 2 3 4; do
    for i in $(seq -w 0 $((images - 1))); do
        name=$(printf 'page%04d.jpg' $n)
        cmp -s "check/PDF_to_JPG_files/$name" "jpeg/$i.jpg" ||
            { echo "ixd: $name differs from jpeg/$i.jpg" >&2; exit 1; }
        n=$((n + 1))
    done
done
rm -rf check
for name in "${names[@]}"; do timed "$name" >/dev/null; done

declare -A times
for round in $(seq 1 "$runs"); do
    for name in "${names[@]}"; do
        times[$name]+="$(timed "$name") "
    done
    echo "round $round of $runs done"
done
[ $use_wine = 1 ] && wineserver -k 2>/dev/null || true

median() { tr ' ' '\n' | grep . | sort -g | awk '{a[NR] = $1} END {
    if (NR % 2) print a[(NR + 1) / 2]; else printf "%.4f\n", (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
declare -A med
echo
echo "input: $(awk -v s="$size" 'BEGIN {printf "%.1f MB", s / 1e6}'), $((images * 4)) JPEGs," \
    "medians of $runs alternating runs, page cache warm, $(nproc) cores"
printf '%-14s %10s %10s %10s   %s\n' tool median MB/s fastest "every run (s)"
for name in "${names[@]}"; do
    med[$name]=$(echo "${times[$name]}" | median)
    rate=$(awk -v s="$size" -v t="${med[$name]}" 'BEGIN {printf "%.0f", s / 1e6 / t}')
    [ "$name" = wine_startup ] && rate=-
    fastest=$(echo "${times[$name]}" | tr ' ' '\n' | grep . | sort -g | head -1)
    printf '%-14s %10.3f %10s %10.3f   %s\n' "$name" "${med[$name]}" "$rate" "$fastest" \
        "${times[$name]}"
done
ratio() { awk -v a="$2" -v b="$3" 'BEGIN {printf "%-32s %8.2f\n", "'"$1"'", a / b}'; }
echo
ratio "ixd / cp" "${med[ixd]}" "${med[cp]}"
[ -n "${med[mutool]:-}" ] && ratio "mutool / ixd" "${med[mutool]}" "${med[ixd]}"
[ -n "${med[pdfimages]:-}" ] && ratio "pdfimages / ixd" "${med[pdfimages]}" "${med[ixd]}"
if [ $use_wine = 1 ]; then
    ratio "ixd.exe / ixd" "${med[ixd_exe]}" "${med[ixd]}"
    ratio "(ixd.exe - wine start-up) / ixd" \
        "$(awk -v a="${med[ixd_exe]}" -v b="${med[wine_startup]}" 'BEGIN {print a - b}')" "${med[ixd]}"
    ratio "ixd.exe / (ixd + wine start-up)" "${med[ixd_exe]}" \
        "$(awk -v a="${med[ixd]}" -v b="${med[wine_startup]}" 'BEGIN {print a + b}')"
fi

# Peak memory of one native run.
if [ -x /usr/bin/time ]; then
    rm -rf run && mkdir run && cd run
    /usr/bin/time -f "%M" -o ../rss "$ixd" "$pdf" /NOASK >/dev/null </dev/null
    cd .. && rm -rf run
    echo
    echo "peak resident memory of native ixd: $(cat rss) KiB"
fi
