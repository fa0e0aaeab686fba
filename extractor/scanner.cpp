#include "scanner.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "byte_search.h"
#include "keywords.h"

namespace ixd {

// The scan in the words used below:
// - front: an input offset as the first byte of the window. A keyword is
//   recognised when its first byte is at the front, and an image byte is
//   written from there.
// - window: the window_size bytes from a front.
// - span: a stretch of the input in memory, from InputSpans: its fronts and
//   the window of each. A view is a span mapped in place; a block, one read.
// - run: the image bytes found but not yet written, from a front on.
// - piece: what is written of a run at once; a run is written where its
//   image file reaches a multiple of the piece size, at its end keyword and
//   at the end of its span.
// - idle: no image open and no /DCTDecode pending.
// Every range is [first, end): its end is the first position after it.

namespace {

// The bytes that the searches below look for, taken from the keyword table.

constexpr KeywordPattern end_word = keyword_table[end_bare];
constexpr std::size_t end_word_size = static_cast<std::size_t>(end_word.length);

// True for CR LF, LF, CR or nothing, then the end word: the shapes that
// find_end_front knows.
constexpr bool is_line_end_and_end_word(const KeywordPattern& k) {
    const std::int32_t line_end = k.length - end_word.length;
    const bool known_line_end = line_end == 0 ||
                                (line_end == 1 && (k.bytes[0] == '\r' || k.bytes[0] == '\n')) ||
                                (line_end == 2 && k.bytes[0] == '\r' && k.bytes[1] == '\n');
    if (!known_line_end) {
        return false;
    }
    for (std::int32_t i = 0; i < end_word.length; ++i) {
        if (k.bytes[line_end + i] != end_word.bytes[i]) {
            return false;
        }
    }
    return true;
}

constexpr bool end_keywords_are_line_end_and_end_word() {
    for (int k = 0; k < keyword_count; ++k) {
        if (is_end_keyword(static_cast<Keyword>(k)) &&
            !is_line_end_and_end_word(keyword_table[k])) {
            return false;
        }
    }
    return true;
}
static_assert(end_keywords_are_line_end_and_end_word(),
              "find_end_front knows an end keyword as CR LF, LF, CR or nothing, then the end word");
static_assert(end_word.length >= 2, "the end word search keys on its first two bytes");

// While no image is open and no /DCTDecode is pending, only /DCTDecode and
// /Length change anything. Both begin with a byte that no keyword holds
// further in, so no keyword passed over unmatched can hide one: looking only
// at that byte is exact there.
constexpr unsigned char idle_start = static_cast<unsigned char>(keyword_table[dct_decode].bytes[0]);
constexpr unsigned char dct_second = static_cast<unsigned char>(keyword_table[dct_decode].bytes[1]);
constexpr unsigned char length_second =
    static_cast<unsigned char>(keyword_table[length_key].bytes[1]);

constexpr bool idle_start_only_leads() {
    for (const KeywordPattern& p : keyword_table) {
        for (std::int32_t i = 1; i < p.length; ++i) {
            if (static_cast<unsigned char>(p.bytes[i]) == idle_start) {
                return false;
            }
        }
    }
    return static_cast<unsigned char>(keyword_table[length_key].bytes[0]) == idle_start;
}
static_assert(idle_start_only_leads(), "the idle search relies on /DCTDecode and /Length");

// The matcher reads a keyword's length from the front: every front's window
// must hold the longest.
static_assert(longest_keyword() <= window_size, "a keyword must fit in the window");

// The first position in [from, end) at which some keyword may begin, or `end`.
const unsigned char* find_keyword_start(const unsigned char* from, const unsigned char* end) {
    return find_any(from, end, keyword_starts);
}

// The first position in [from, end) at which /DCTDecode or /Length may begin, or
// `end`.
const unsigned char* find_idle_keyword(const unsigned char* from, const unsigned char* end) {
    constexpr ByteSet lead = {{idle_start}, 1};
    for (const unsigned char* p = find_any(from, end, lead); p < end;
         p = find_any(p + 1, end, lead)) {
        if (p[1] == dct_second || p[1] == length_second) {
            return p;
        }
    }
    return end;
}

// The first front in [from, end) at which an end keyword matches, or `end`.
// A line end just before the end word belongs to the keyword when it lies at
// or after `from`; fronts before `from` are already decided.
const unsigned char* find_end_front(const unsigned char* from, const unsigned char* end) {
    const unsigned char* word = find_word(from, end + 2, end_word.bytes, end_word_size);
    const unsigned char* front = word;
    if (word - 2 >= from && word[-2] == '\r' && word[-1] == '\n') {
        front = word - 2;
    } else if (word - 1 >= from && (word[-1] == '\n' || word[-1] == '\r')) {
        front = word - 1;
    }
    return front < end ? front : end;
}

// Progress lines due but not yet printed: `count` of them, the first for the
// front `first` and each next one an interval further on.
struct HeldLines {
    std::int64_t first = 0;
    std::int32_t count = 0;
};

// An image run found but not yet written, and the progress lines that fall
// inside it. Its progress lines follow its write, so that they are never
// printed for bytes that could not be stored.
struct PendingRun {
    std::int64_t start = -1;  // the front of its first byte; -1: no run
    HeldLines lines;
};

// Where the scan stands.
struct Cursor {
    // The next front to process.
    std::int64_t front = 0;
    // The front before which a progress line is due.
    std::int64_t next_progress = progress_interval - window_size;
};

// One scan: what it works on, where it stands and what it holds back. It
// lives outside the guarded part of the scan, so that the scan can go on
// from its last commit when a view vanishes.
struct Scan {
    InputSpans& input;
    ImageFiles& images;
    ScanObserver& observer;
    ScanState& state;
    Cursor cursor = {};
    PendingRun run = {};
    // Progress lines due while no image run is open, held back until an
    // image starts, is written or finishes, or the span ends: one check that
    // the input still holds their windows then covers them all, where a
    // check a line would cost a system call each (a round trip to the Wine
    // server in ixd.exe).
    HeldLines idle_lines = {};
    ScanStatus status = ScanStatus::done;
};

const unsigned char* at(const InputSpan& span, std::int64_t front) {
    return span.data + (front - span.base);
}

std::int64_t front_of(const InputSpan& span, const unsigned char* p) {
    return span.base + (p - span.data);
}

// Everything the scan has done up to `front` is in memory from here on. A
// view that faults before the next commit abandons the scan, which then goes
// on from this front with what it held at this point.
void commit(Scan& scan, std::int64_t front) {
    scan.cursor.front = front;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

// The one way a scan ends on input it had and lost: the input was cut short
// after its bytes were scanned in a view and now holds only `held` bytes. The
// scan ends as a reader of single bytes would have, having read those.
ScanStatus input_cut(Scan& scan, std::int64_t held) {
    scan.state.bytes_read = held;
    return ScanStatus::read_failed;
}

// Holds back the progress line due at `front`.
void hold_line(HeldLines& lines, std::int64_t front) {
    if (lines.count++ == 0) {
        lines.first = front;
    }
}

// Prints the held lines due at fronts up to `last_front`, and keeps the
// later ones.
void release_lines(Scan& scan, HeldLines& lines, std::int64_t last_front) {
    while (lines.count > 0 && lines.first <= last_front) {
        scan.observer.progress(lines.first + window_size, scan.state.files_done);
        lines.first += progress_interval;
        --lines.count;
    }
}

// Prints the progress lines held back while no run was open, those whose
// windows the input still holds; read_failed where it no longer holds one.
ScanStatus report_idle_progress(Scan& scan) {
    HeldLines& lines = scan.idle_lines;
    if (lines.count == 0) {
        return ScanStatus::done;
    }
    const std::int64_t last = lines.first + (lines.count - 1) * progress_interval;
    const std::int64_t held = scan.input.held(last + window_size);
    release_lines(scan, lines, held - window_size);
    return lines.count == 0 ? ScanStatus::done : input_cut(scan, held);
}

// What an image's start and its finish first need: the progress lines held
// while no run was open are printed, and the input still holds the window
// of the keyword at `front`, which a cut after it was viewed would take away.
ScanStatus reach_image_event(Scan& scan, std::int64_t front) {
    const ScanStatus lines = report_idle_progress(scan);
    if (lines != ScanStatus::done) {
        return lines;
    }
    const std::int64_t needed = front + window_size;
    const std::int64_t held = scan.input.held(needed);
    return held < needed ? input_cut(scan, held) : ScanStatus::done;
}

// The image file received a run written from a view of an input that was
// cut short since: it keeps the bytes of the fronts whose windows the input
// still holds, as does the console.
ScanStatus keep_run_before_cut(Scan& scan, std::int64_t run_start, std::size_t stored,
                               std::int64_t held) {
    const std::int64_t held_fronts_end = held - (window_size - 1);
    const std::int64_t held_count = held_fronts_end > run_start ? held_fronts_end - run_start : 0;
    const std::int64_t kept = held_count < static_cast<std::int64_t>(stored)
                                  ? held_count
                                  : static_cast<std::int64_t>(stored);
    if (kept < static_cast<std::int64_t>(stored) &&
        !scan.images.trim_image(scan.state.bytes_written + kept)) {
        return ScanStatus::write_failed;
    }
    scan.state.bytes_written += kept;
    release_lines(scan, scan.run.lines, held_fronts_end - 1);
    return input_cut(scan, held);
}

// Writes the pending run up to the front `end` in `span`, and then the
// progress lines held back for the fronts up to `last_line_front` that were
// stored. The run goes on from `end`.
ScanStatus write_run(Scan& scan, const InputSpan& span, std::int64_t end,
                     std::int64_t last_line_front) {
    PendingRun& run = scan.run;
    if (run.start < 0) {
        return ScanStatus::done;
    }
    const ScanStatus lines = report_idle_progress(scan);
    if (lines != ScanStatus::done) {
        return lines;
    }
    const std::int64_t start = run.start;
    const std::size_t count = static_cast<std::size_t>(end - start);
    const std::size_t stored = scan.images.write_image(at(span, start), count);
    run.start = end;
    // Written from a view, the bytes are the input's only while the input
    // still holds them, each with its window.
    const std::int64_t held = scan.input.held(end + window_size - 1);
    const std::int64_t first_unstored = start + static_cast<std::int64_t>(stored);
    if (held < end + window_size - 1 && held - (window_size - 1) <= first_unstored) {
        return keep_run_before_cut(scan, start, stored, held);
    }
    // A progress line comes before its front's byte is written.
    release_lines(
        scan, run.lines,
        stored < count && first_unstored < last_line_front ? first_unstored : last_line_front);
    if (stored < count) {
        return ScanStatus::write_failed;
    }
    scan.state.bytes_written += static_cast<std::int64_t>(count);
    return ScanStatus::done;
}

ScanStatus finish_image(Scan& scan, std::int64_t front) {
    ScanState& state = scan.state;
    const ScanStatus reached = reach_image_event(scan, front);
    if (reached != ScanStatus::done) {
        return reached;
    }
    state.writing = false;
    scan.run = PendingRun{};
    if (!scan.images.close_image()) {
        return ScanStatus::write_failed;
    }
    ++state.files_done;
    scan.observer.image_finished(state.image_name, state.declared_length, state.bytes_written);
    return ScanStatus::done;
}

ScanStatus start_image(Scan& scan, std::int64_t front) {
    ScanState& state = scan.state;
    const ScanStatus reached = reach_image_event(scan, front);
    if (reached != ScanStatus::done) {
        return reached;
    }
    state.writing = true;
    state.dct_pending = false;
    state.bytes_written = 0;
    name_image(state);
    return scan.images.create_image(state.image_name) ? ScanStatus::done
                                                      : ScanStatus::create_failed;
}

// Acts on the keyword recognised at `front`, whose window is `window`.
ScanStatus act_on_keyword(Scan& scan, KeywordMatch match, const unsigned char* window,
                          std::int64_t front) {
    ScanState& state = scan.state;
    switch (keyword_table[match.keyword].kind) {
        case KeywordKind::end:
            return state.writing ? finish_image(scan, front) : ScanStatus::done;
        case KeywordKind::start:
            return state.dct_pending ? start_image(scan, front) : ScanStatus::done;
        case KeywordKind::dct_decode:
            state.dct_pending = true;
            return ScanStatus::done;
        case KeywordKind::length:
            state.declared_length = parse_length(window, match.length);
            return ScanStatus::done;
    }
    return ScanStatus::done;
}

// Where the image run that goes on at p is next written, if it goes on that
// far: where the image file reaches the next multiple of the piece size, or
// `end`. Scanned just before they are written, the run's bytes are still in
// the processor's cache, and the file gets whole pages.
const unsigned char* write_point(const Scan& scan, const InputSpan& span, const unsigned char* p,
                                 const unsigned char* end) {
    const std::int64_t run_start = scan.run.start >= 0 ? scan.run.start : front_of(span, p);
    const std::int64_t file_offset = scan.state.bytes_written + (front_of(span, p) - run_start);
    const std::int64_t piece = scan.images.write_piece_size();
    const std::int64_t room = piece - file_offset % piece;
    return end - p > room ? p + room : end;
}

// The next place in [p, end) where the scan has something to do.
struct Stop {
    enum Kind { keyword, piece_end, span_end } kind;
    const unsigned char* at;
};

// Chooses the search by the scan's state. While an image is written only an
// end keyword counts, and the run is written at each piece's end; while a
// /DCTDecode is pending any keyword may; while idle only /DCTDecode and
// /Length change anything.
Stop next_stop(const Scan& scan, const InputSpan& span, const unsigned char* p,
               const unsigned char* end) {
    const ScanState& state = scan.state;
    if (state.writing) {
        const unsigned char* piece_end = write_point(scan, span, p, end);
        const unsigned char* hit = find_end_front(p, piece_end);
        if (hit < piece_end) {
            return Stop{Stop::keyword, hit};
        }
        return piece_end < end ? Stop{Stop::piece_end, piece_end} : Stop{Stop::span_end, end};
    }
    const unsigned char* hit =
        state.dct_pending ? find_keyword_start(p, end) : find_idle_keyword(p, end);
    return hit < end ? Stop{Stop::keyword, hit} : Stop{Stop::span_end, end};
}

// Passes over fronts inside the keyword matched last.
const unsigned char* pass_keyword(ScanState& state, const unsigned char* p,
                                  const unsigned char* end) {
    const std::int64_t pass = end - p < state.skip_count - 1 ? end - p : state.skip_count - 1;
    state.skip_count -= static_cast<std::int32_t>(pass);
    return p + pass;
}

// Processes the fronts [from, end) of `span`, none of which is due a
// progress line except perhaps the first.
ScanStatus scan_fronts(Scan& scan, const InputSpan& span, const unsigned char* from,
                       const unsigned char* end) {
    ScanState& state = scan.state;
    const unsigned char* p = from;
    while (p < end) {
        if (state.skip_count > 1) {
            p = pass_keyword(state, p, end);
            continue;
        }
        commit(scan, front_of(span, p));
        const Stop stop = next_stop(scan, span, p, end);
        unsigned char window[window_size];
        KeywordMatch match;
        if (stop.kind == Stop::keyword) {
            std::memcpy(window, stop.at, window_size);
            match = match_keyword(window);
        }
        // Nothing below reads the span: a view that vanishes has faulted by
        // now, before anything changed since the commit.
        if (stop.at > p) {
            // Each front passed over was tried and matched nothing, or (while
            // idle) matched nothing that counts and hid nothing that does.
            state.skip_count = 0;
            if (state.writing && scan.run.start < 0) {
                scan.run.start = front_of(span, p);
            }
        }
        const std::int64_t front = front_of(span, stop.at);
        if (stop.kind == Stop::span_end) {
            break;
        }
        if (stop.kind == Stop::piece_end) {
            const ScanStatus status = write_run(scan, span, front, front);
            if (status != ScanStatus::done) {
                return status;
            }
            p = stop.at;
            continue;
        }
        // The matched length is the count of fronts the keyword covers. A
        // keyword's first byte without the rest matches nothing; while
        // writing, the search stops only at end keywords.
        state.skip_count = match.length;
        if (match.keyword != no_keyword) {
            ScanStatus status = write_run(scan, span, front, front);
            if (status == ScanStatus::done) {
                status = act_on_keyword(scan, match, window, front);
            }
            if (status != ScanStatus::done) {
                return status;
            }
        }
        p = stop.at + 1;
    }
    return ScanStatus::done;
}

// A progress line is due just before the front that lags 19 bytes behind a
// multiple of the interval read: held back with the run, or while no run
// is open until the next image event or the span's end; none past the end
// of the input.
void progress_due(Scan& scan, std::int64_t front) {
    if (front + window_size > scan.state.bytes_read) {
        return;
    }
    hold_line(scan.run.start >= 0 ? scan.run.lines : scan.idle_lines, front);
}

// Processes the span's fronts from the cursor on, with a progress line at
// each point where one is due, and writes the run found in them.
ScanStatus scan_span(Scan& scan, const InputSpan& span) {
    Cursor& cursor = scan.cursor;
    while (cursor.front < span.fronts_end) {
        if (cursor.front == cursor.next_progress) {
            progress_due(scan, cursor.front);
            cursor.next_progress += progress_interval;
        }
        const std::int64_t chunk_end =
            span.fronts_end < cursor.next_progress ? span.fronts_end : cursor.next_progress;
        const ScanStatus status =
            scan_fronts(scan, span, at(span, cursor.front), at(span, chunk_end));
        if (status != ScanStatus::done) {
            return status;
        }
        cursor.front = chunk_end;
    }
    // The span's bytes are gone after it: the run is written as far as they
    // reach. After a vanished view the cursor may stand further on, and the
    // run goes on in the next span.
    const std::int64_t end = cursor.front < span.fronts_end ? cursor.front : span.fronts_end;
    const ScanStatus status = report_idle_progress(scan);
    if (status != ScanStatus::done) {
        return status;
    }
    return write_run(scan, span, end, end - 1);
}

// Scans span after span to the end of the input; on a vanished view, this
// is abandoned and started again where the scan last committed.
void scan_input(void* context) {
    Scan& scan = *static_cast<Scan*>(context);
    for (;;) {
        // A run still pending after a vanished view is read again.
        const std::int64_t from = scan.run.start >= 0 ? scan.run.start : scan.cursor.front;
        InputSpan span;
        const InputStatus got = scan.input.next_span(from, span);
        scan.state.bytes_read = span.bytes_end;
        scan.status = scan_span(scan, span);
        if (scan.status != ScanStatus::done) {
            return;
        }
        if (got == InputStatus::failed) {
            scan.status = ScanStatus::read_failed;
            return;
        }
        if (got == InputStatus::at_end) {
            if (scan.state.writing && !scan.images.close_image()) {
                scan.status = ScanStatus::write_failed;
            }
            return;
        }
    }
}

}  // namespace

std::int64_t parse_length(const unsigned char* window, std::int32_t start) {
    std::int64_t value = 0;
    bool digit_seen = false;
    for (int i = start; i < window_size; ++i) {
        const unsigned char c = window[i];
        if (c >= '0' && c <= '9') {
            digit_seen = true;
            value = value * 10 + (c - '0');
        } else if (digit_seen) {
            break;
        }
    }
    return value;
}

void name_image(ScanState& state) {
    std::snprintf(state.image_name, sizeof state.image_name, "page%04" PRId64 ".jpg",
                  state.files_done);
}

ScanStatus extract_images(InputSpans& input, ImageFiles& images, ScanObserver& observer,
                          ScanState& state) {
    Scan scan{input, images, observer, state};
    while (!input.run_guarded(scan_input, &scan)) {
        // A view vanished under the scan: the input is read from here on.
    }
    return scan.status;
}

}  // namespace ixd
