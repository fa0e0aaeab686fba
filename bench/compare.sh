#!/bin/bash
# Times ixd against a plain copy and two PDF tools on two large PDFs, and
# ixd.exe under Wine against a plain Windows copy of the same bytes.
#
#   bench/compare.sh [options]
#     --ixd PATH       native ixd                (default build/native/bin/ixd)
#     --exe PATH       ixd.exe for Wine          (default build/win32/bin/ixd.exe)
#     --before PATH    an earlier native ixd, timed beside the current one
#     --exe-before PATH  an earlier ixd.exe, timed beside the current one
#     --work DIR       scratch directory         (default build/bench)
#     --runs N         timed rounds              (default 9)
#     --inputs LIST    images, text or both      (default "images text")
#     --tools LIST     only these of the names printed, e.g.
#                      "wine_startup ixd_exe windows_copy" (default all)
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
# other tool (fastest to fastest, median to median, and paired: the median
# of the ratios of the runs of one round, which a changing load moves
# less), and the peak resident memory of one run of ixd. Wine's start-up is
# timed apart, as ixd.exe on a PDF of one tiny image. Tools that are not
# installed are left out.
#
# Under Wine the floor is windows_copy.exe (bench/windows_copy.cpp, built
# here with mingw-w64): it views the input and writes, in pieces of 1 MiB,
# the bytes of every image into as many new files as ixd writes. Printed
# beside it: (ixd.exe - start-up) / (windows_copy - start-up), the same
# start-up taken off both. The load average before and after each input is
# printed too: compare figures only from runs on a machine equally loaded.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
ixd=$root/build/native/bin/ixd
exe=$root/build/win32/bin/ixd.exe
before=
exe_before=
work=$root/build/bench
runs=9
inputs="images text"
tools=
while [ $# -gt 0 ]; do
    case $1 in
        --ixd) ixd=$(realpath "$2"); shift 2 ;;
        --exe) exe=$(realpath "$2"); shift 2 ;;
        --before) before=$(realpath "$2"); shift 2 ;;
        --exe-before) exe_before=$(realpath "$2"); shift 2 ;;
        --work) mkdir -p "$2"; work=$(realpath "$2"); shift 2 ;;
        --runs) runs=$2; shift 2 ;;
        --inputs) inputs=$2; shift 2 ;;
        --tools) tools=$2; shift 2 ;;
        *) sed -n '2,/^set -eu/p' "$0" | grep '^#'; exit 2 ;;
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
for _ in 1 2; do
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

# The Windows copy, built again when its source is newer.
copy_exe=$work/windows_copy.exe
use_copy=0
if [ $use_wine = 1 ] && have i686-w64-mingw32-g++-posix; then
    if [ ! -f "$copy_exe" ] || [ "$root/bench/windows_copy.cpp" -nt "$copy_exe" ]; then
        i686-w64-mingw32-g++-posix -std=c++17 -O2 -Wall -Wextra -static -s \
            -o "$copy_exe" "$root/bench/windows_copy.cpp"
    fi
    use_copy=1
fi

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
    if [ -n "$exe_before" ]; then
        names+=(ixd_exe_before)
        run_ixd_exe_before() { wine "$exe_before" "$pdf_win" /NOASK >/dev/null </dev/null; }
    fi
fi
if [ $use_copy = 1 ]; then
    names+=(windows_copy)
    # ranges: OFFSET:LENGTH of each image in the PDF, set for each input.
    run_windows_copy() { wine "$copy_exe" "$pdf_win" copies "${ranges[@]}" >/dev/null </dev/null; }
fi
if have mutool; then
    names+=(mutool)
    run_mutool() { mutool extract "$pdf" >/dev/null 2>&1; }
fi
if have pdfimages; then
    names+=(pdfimages)
    run_pdfimages() { pdfimages -j "$pdf" img; }
fi

if [ -n "$tools" ]; then
    kept=()
    for name in "${names[@]}"; do
        case " $tools " in *" $name "*) kept+=("$name") ;; esac
    done
    names=("${kept[@]}")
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
ratio() {  # ratio LABEL A_FAST B_FAST A_MEDIAN B_MEDIAN [PAIRED]
    awk -v a="$2" -v b="$3" -v c="$4" -v d="$5" -v p="${6:--}" \
        'BEGIN {printf "%-42s %8.2f %8.2f %8s\n", "'"$1"'", a / b, c / d, p}'
}
# The median over the rounds of (A - OFFSET) / (B - OFFSET), each A with the
# B of its own round: a load that changes from round to round moves both.
paired() {  # paired "A TIMES" "B TIMES" OFFSET
    awk -v a="$1" -v b="$2" -v o="$3" 'BEGIN {
        n = split(a, x, " "); split(b, y, " ")
        for (i = 1; i <= n; i++) r[i] = (x[i] - o) / (y[i] - o)
        for (i = 2; i <= n; i++) for (j = i; j > 1 && r[j - 1] > r[j]; j--) {
            t = r[j]; r[j] = r[j - 1]; r[j - 1] = t }
        printf "%.2f", n % 2 ? r[(n + 1) / 2] : (r[n / 2] + r[n / 2 + 1]) / 2 }'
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
    [ "$(find check/PDF_to_JPG_files -mindepth 1 | wc -l)" = $n ] ||
        { echo "ixd: not $n images from $pdf" >&2; exit 1; }
    rm -rf check
}

# Where each JPEG lies in the PDF, in order: the bytes ixd writes.
image_ranges() {  # image_ranges PDF JPEG...
    "$python" -c '
import sys
pdf = open(sys.argv[1], "rb").read()
at = 0
for name in sys.argv[2:]:
    data = open(name, "rb").read()
    at = pdf.index(data, at)
    print("%d:%d" % (at, len(data)))
    at += len(data)
' "$@"
}

# Checks that the Windows copy wrote the same bytes as the JPEGs given.
check_copy() {
    rm -rf check && mkdir check && (cd check && run_windows_copy)
    local n=0
    for jpeg in "$@"; do
        cmp -s "check/copies/$(printf 'copy%04d.bin' $n)" "$jpeg" ||
            { echo "windows_copy: copy $n differs from $jpeg" >&2; exit 1; }
        n=$((n + 1))
    done
    rm -rf check
}

load() { cut -d' ' -f1-3 /proc/loadavg; }

bench_input() {  # bench_input NAME
    pdf=$work/$1.pdf
    [ $use_wine = 1 ] && pdf_win=$(winepath -w "$pdf")
    local size jpegs
    size=$(stat -c %s "$pdf")
    if [ "$1" = images ]; then jpegs=("${images_jpegs[@]}"); else jpegs=("${text_jpegs[@]}"); fi
    cat "$pdf" >/dev/null
    check_ixd "${jpegs[@]}"
    if [ $use_copy = 1 ]; then
        mapfile -t ranges < <(image_ranges "$pdf" "${jpegs[@]}")
        check_copy "${jpegs[@]}"
    fi
    local load_before
    load_before=$(load)
    for name in "${names[@]}"; do timed "$name" >/dev/null; done

    declare -A times
    for _ in $(seq 1 "$runs"); do
        for name in "${names[@]}"; do
            times[$name]+="$(timed "$name") "
        done
    done

    declare -A med fast
    echo
    echo "$1.pdf: $(awk -v s="$size" 'BEGIN {printf "%.1f MB", s / 1e6}'), ${#jpegs[@]} JPEGs," \
        "$runs alternating rounds, page cache warm, $(nproc) cores," \
        "load average $load_before before and $(load) after"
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
    printf '%-42s %8s %8s %8s\n' ratio fastest median paired
    timed_here() { [ -n "${med[$1]:-}" ]; }
    for name in cp ixd_before mutool pdfimages; do
        if ! timed_here ixd || ! timed_here "$name"; then continue; fi
        ratio "ixd / $name" "${fast[ixd]}" "${fast[$name]}" "${med[ixd]}" "${med[$name]}" \
            "$(paired "${times[ixd]}" "${times[$name]}" 0)"
    done
    if timed_here ixd_exe && timed_here wine_startup; then
        local fast_net med_net
        fast_net=$(awk -v a="${fast[ixd_exe]}" -v b="${fast[wine_startup]}" 'BEGIN {print a - b}')
        med_net=$(awk -v a="${med[ixd_exe]}" -v b="${med[wine_startup]}" 'BEGIN {print a - b}')
        if timed_here ixd; then
            ratio "(ixd.exe - Wine start-up) / ixd" "$fast_net" "${fast[ixd]}" "$med_net" \
                "${med[ixd]}"
        fi
        if timed_here windows_copy; then
            local copy_fast copy_med
            copy_fast=$(awk -v a="${fast[windows_copy]}" -v b="${fast[wine_startup]}" \
                'BEGIN {print a - b}')
            copy_med=$(awk -v a="${med[windows_copy]}" -v b="${med[wine_startup]}" \
                'BEGIN {print a - b}')
            # On the text PDF the copy writes a few small files and takes
            # no longer than the start-up: there is no floor to compare with.
            if awk -v a="$copy_fast" -v b="$copy_med" 'BEGIN {exit !(a > 0.002 && b > 0.002)}'
            then
                ratio "(ixd.exe - start-up) / (copy - start-up)" "$fast_net" "$copy_fast" \
                    "$med_net" "$copy_med" \
                    "$(paired "${times[ixd_exe]}" "${times[windows_copy]}" "${med[wine_startup]}")"
            else
                printf '%-42s %8s %8s %8s\n' "(ixd.exe - start-up) / (copy - start-up)" - - -
            fi
        fi
        if timed_here ixd_exe_before; then
            ratio "ixd.exe / ixd.exe before" "${fast[ixd_exe]}" "${fast[ixd_exe_before]}" \
                "${med[ixd_exe]}" "${med[ixd_exe_before]}" \
                "$(paired "${times[ixd_exe]}" "${times[ixd_exe_before]}" 0)"
        fi
    fi
    if [ -x /usr/bin/time ] && timed_here ixd; then
        rm -rf run && mkdir run && cd run
        /usr/bin/time -f "%M" -o ../rss "$ixd" "$pdf" /NOASK >/dev/null </dev/null
        cd .. && rm -rf run
        echo "peak resident memory of ixd: $(cat rss) KiB"
    fi
}

for input in $inputs; do bench_input "$input"; done
[ $use_wine = 1 ] && { wineserver -k 2>/dev/null || true; }
