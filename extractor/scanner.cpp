#include "scanner.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "keywords.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ixd {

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

// The input's bytes come from memory, not the cache, the first time they are
// searched: the searches ask for them this far ahead.
constexpr int prefetch_distance = 2048;

// Image runs are written in pieces of this size, or less at their ends.
constexpr std::int64_t write_piece = 256 * 1024;

// Room after the data in the read buffer: the zero bytes that stand for
// "past the end of input" and the slack that 16-byte vector loads may read
// beyond the last front.
constexpr std::size_t buffer_tail = 64;

// The buffer for input that is read rather than viewed: carried window
// bytes, one block, then the tail. Static, so that its pages are touched
// only when the input is read.
unsigned char read_buffer[window_size - 1 + read_block_size + buffer_tail];

// The input the window sees. data[0] is input byte `base`; `end` is the
// input offset after the last byte in memory.
struct InputSpan {
    const unsigned char* data = nullptr;
    std::int64_t base = 0;
    std::int64_t end = 0;
};

// Where the scan stands.
struct Cursor {
    // The next window front to process.
    std::int64_t front = 0;
    // The front before which a progress line is due.
    std::int64_t next_progress = progress_interval - window_size;
};

// Acts on the keyword recognised at the front of `window`. The caller has
// already discarded keywords that do not count while an image is written.
ScanStatus act_on_keyword(ScanIo& io, ScanObserver& observer, ScanState& state, KeywordMatch match,
                          const unsigned char* window) {
    if (is_end_keyword(match.keyword)) {
        return state.writing ? finish_image(io, observer, state) : ScanStatus::done;
    }
    if (is_start_keyword(match.keyword)) {
        return state.dct_pending ? start_image(io, state) : ScanStatus::done;
    }
    if (match.keyword == dct_decode) {
        state.dct_pending = true;
    } else if (match.keyword == length_key) {
        state.declared_length = parse_length(window, match.length);
    }
    return ScanStatus::done;
}

#if defined(__SSE2__)
// Marks each of the 16 bytes from p that belongs to `set`.
__m128i set_members(const unsigned char* p, const ByteSet& set) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i hit = _mm_setzero_si128();
    for (int i = 0; i < set.count; ++i) {
        hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(set.bytes[i]))));
    }
    return hit;
}
#endif

// The first position in [from, to) that holds a byte of `set`, or `to`.
const unsigned char* find_any(const unsigned char* from, const unsigned char* to,
                              const ByteSet& set) {
    const unsigned char* p = from;
#if defined(__SSE2__)
    // Stretches of 64 bytes without a member are passed with a single test,
    // the bytes asked for ahead as in find_end_word.
    for (; p + 64 <= to; p += 64) {
        _mm_prefetch(reinterpret_cast<const char*>(p) + prefetch_distance, _MM_HINT_T0);
        const __m128i any =
            _mm_or_si128(_mm_or_si128(set_members(p, set), set_members(p + 16, set)),
                         _mm_or_si128(set_members(p + 32, set), set_members(p + 48, set)));
        if (_mm_movemask_epi8(any) != 0) {
            break;
        }
    }
    for (; p + 16 <= to; p += 16) {
        const int mask = _mm_movemask_epi8(set_members(p, set));
        if (mask != 0) {
            return p + __builtin_ctz(static_cast<unsigned>(mask));
        }
    }
#endif
    while (p < to && !set.contains(*p)) {
        ++p;
    }
    return p;
}

// The first position in [from, to) at which some keyword may begin.
const unsigned char* find_keyword_start(const unsigned char* from, const unsigned char* to) {
    return find_any(from, to, keyword_starts);
}

// The first position in [from, to) at which /DCTDecode or /Length may begin.
const unsigned char* find_idle_keyword(const unsigned char* from, const unsigned char* to) {
    constexpr ByteSet lead = {{idle_start}, 1};
    for (const unsigned char* p = find_any(from, to, lead); p < to; p = find_any(p + 1, to, lead)) {
        if (p[1] == dct_second || p[1] == length_second) {
            return p;
        }
    }
    return to;
}

#if defined(__SSE2__)
// Marks each of the 16 positions from p that holds the end word's first two
// bytes (reads p[0..16]).
__m128i en_pairs(const unsigned char* p) {
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
    return _mm_and_si128(_mm_cmpeq_epi8(first, _mm_set1_epi8(end_word.bytes[0])),
                         _mm_cmpeq_epi8(second, _mm_set1_epi8(end_word.bytes[1])));
}
#endif

// The first "endstream" that begins in [from, limit); limit if none does.
// Bytes up to limit + end_word_size must be readable.
const unsigned char* find_end_word(const unsigned char* from, const unsigned char* limit) {
    const unsigned char* p = from;
#if defined(__SSE2__)
    // Candidates are positions holding "en"; two bytes make them rare in
    // image data, so the full comparison seldom runs. Stretches of 64 bytes
    // without a candidate are passed with a single test.
    while (p + 16 <= limit) {
        if (p + 64 <= limit) {
            _mm_prefetch(reinterpret_cast<const char*>(p) + prefetch_distance, _MM_HINT_T0);
            const __m128i any = _mm_or_si128(_mm_or_si128(en_pairs(p), en_pairs(p + 16)),
                                             _mm_or_si128(en_pairs(p + 32), en_pairs(p + 48)));
            if (_mm_movemask_epi8(any) == 0) {
                p += 64;
                continue;
            }
        }
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(en_pairs(p)));
        while (mask != 0) {
            const unsigned char* hit = p + __builtin_ctz(mask);
            if (std::memcmp(hit, end_word.bytes, end_word_size) == 0) {
                return hit;
            }
            mask &= mask - 1;
        }
        p += 16;
    }
#endif
    for (; p < limit; ++p) {
        if (*p == end_word.bytes[0] && std::memcmp(p, end_word.bytes, end_word_size) == 0) {
            return p;
        }
    }
    return limit;
}

// The first front in [from, to) at which an end keyword matches, or `to`.
// A line end just before the end word belongs to the keyword when it lies at
// or after `from`; fronts before `from` are already decided.
const unsigned char* find_end_front(const unsigned char* from, const unsigned char* to) {
    const unsigned char* word = find_end_word(from, to + 2);
    const unsigned char* front = word;
    if (word - 2 >= from && word[-2] == '\r' && word[-1] == '\n') {
        front = word - 2;
    } else if (word - 1 >= from && (word[-1] == '\n' || word[-1] == '\r')) {
        front = word - 1;
    }
    return front < to ? front : to;
}

// An image run found but not yet written, and the progress lines that fall
// inside it. A run is written when its end keyword is met, when the image
// file would pass a multiple of write_piece, and when its span ends; its
// progress lines follow the write, so that they are never printed for bytes
// that could not be stored.
struct PendingRun {
    const unsigned char* start = nullptr;  // its first byte; null when there is no run
    std::int64_t first_progress = 0;       // the front of the first progress line held back
    std::int32_t progress_count = 0;
};

// One scan: what it works on, where it stands and what it holds back.
struct Scan {
    ScanIo& io;
    ScanObserver& observer;
    ScanState& state;
    Cursor cursor;
    PendingRun run;
};

void report_progress(Scan& scan, std::int64_t front) {
    scan.observer.progress(front + window_size, scan.state.files_done);
}

// Writes the pending run up to `end`, which lies in `span`, then the progress
// lines held back for fronts that were stored.
ScanStatus write_run(Scan& scan, const InputSpan& span, const unsigned char* end) {
    PendingRun run = scan.run;
    scan.run = PendingRun{};
    if (run.start == nullptr) {
        return ScanStatus::done;
    }
    const std::size_t count = static_cast<std::size_t>(end - run.start);
    const std::size_t stored = scan.io.write_image(run.start, count);
    // A progress line falls before its front's byte is written.
    const std::int64_t first_lost =
        span.base + (run.start - span.data) + static_cast<std::int64_t>(stored);
    for (std::int32_t i = 0; i < run.progress_count; ++i) {
        const std::int64_t front = run.first_progress + i * progress_interval;
        if (stored < count && front > first_lost) {
            break;
        }
        report_progress(scan, front);
    }
    if (stored < count) {
        return ScanStatus::write_failed;
    }
    scan.state.bytes_written += static_cast<std::int64_t>(count);
    return ScanStatus::done;
}

// Where the image run that goes on at p is next written, if it goes on that
// far: where the image file reaches the next multiple of write_piece, or
// `to`. Scanned just before they are written, the run's bytes are still in
// the processor's cache, and the file gets whole pages.
const unsigned char* write_point(const Scan& scan, const unsigned char* p,
                                 const unsigned char* to) {
    const unsigned char* run_start = scan.run.start != nullptr ? scan.run.start : p;
    const std::int64_t file_offset = scan.state.bytes_written + (p - run_start);
    const std::int64_t room = write_piece - file_offset % write_piece;
    return to - p > room ? p + room : to;
}

// Processes the fronts [from, to) of `span`, none of which is due a progress
// line except perhaps the first. Every window from these fronts lies in the
// span.
ScanStatus scan_fronts(Scan& scan, const InputSpan& span, const unsigned char* from,
                       const unsigned char* to) {
    ScanState& state = scan.state;
    const unsigned char* p = from;
    while (p < to) {
        if (state.skip_count > 1) {
            const std::int64_t pass = to - p < state.skip_count - 1 ? to - p : state.skip_count - 1;
            state.skip_count -= static_cast<std::int32_t>(pass);
            p += pass;
            continue;
        }
        const unsigned char* limit = state.writing ? write_point(scan, p, to) : to;
        const unsigned char* hit = state.writing       ? find_end_front(p, limit)
                                   : state.dct_pending ? find_keyword_start(p, to)
                                                       : find_idle_keyword(p, to);
        if (hit > p) {
            // Each front passed over was tried and matched nothing, or (while
            // idle) matched nothing that counts and hid nothing that does.
            state.skip_count = 0;
            if (state.writing && scan.run.start == nullptr) {
                scan.run.start = p;
            }
        }
        if (hit == limit && limit < to) {
            const ScanStatus status = write_run(scan, span, limit);
            if (status != ScanStatus::done) {
                return status;
            }
            scan.run.start = limit;
            p = limit;
            continue;
        }
        if (hit == to) {
            break;
        }
        const KeywordMatch match = match_keyword(hit);
        // The matched length is the count of fronts the keyword covers.
        state.skip_count = match.length;
        if (match.keyword == no_keyword || (state.writing && !is_end_keyword(match.keyword))) {
            // Only reachable while not writing: a keyword's first byte
            // without the rest.
            p = hit + 1;
            continue;
        }
        ScanStatus status = write_run(scan, span, hit);
        if (status == ScanStatus::done) {
            status = act_on_keyword(scan.io, scan.observer, state, match, hit);
        }
        if (status != ScanStatus::done) {
            return status;
        }
        p = hit + 1;
    }
    return ScanStatus::done;
}

// Processes the fronts [cursor.front, stop) of `span`, with a progress line
// at each point where one is due, and writes the image run found in them.
// Every window from these fronts lies in the span.
ScanStatus scan_span(Scan& scan, const InputSpan& span, std::int64_t stop) {
    Cursor& cursor = scan.cursor;
    while (cursor.front < stop) {
        // A progress line is due when a multiple of the interval has been
        // read: just before the front that lags 19 bytes behind it.
        if (cursor.front == cursor.next_progress) {
            if (cursor.front + window_size > scan.state.bytes_read) {
                // Past the end of the input: none is due.
            } else if (scan.run.start != nullptr) {
                if (scan.run.progress_count++ == 0) {
                    scan.run.first_progress = cursor.front;
                }
            } else {
                report_progress(scan, cursor.front);
            }
            cursor.next_progress += progress_interval;
        }
        const std::int64_t until = stop < cursor.next_progress ? stop : cursor.next_progress;
        const ScanStatus status = scan_fronts(scan, span, span.data + (cursor.front - span.base),
                                              span.data + (until - span.base));
        if (status != ScanStatus::done) {
            return status;
        }
        cursor.front = until;
    }
    // The span's bytes are gone after it: its part of the run is written now.
    return write_run(scan, span, span.data + (cursor.front - span.base));
}

// Scans, one view after another, every front whose whole window lies in the
// input as it was sized, and leaves the last view in `last`. Stops early,
// without an error, where a view cannot be had: reads take over from there.
ScanStatus scan_views(Scan& scan, InputSpan& last) {
    const InputViews views = scan.io.input_views();
    if (views.input_size < 0 || views.view_size == 0) {
        return ScanStatus::done;
    }
    const std::int64_t stride = static_cast<std::int64_t>(views.view_size);
    const std::int64_t last_front = views.input_size - (window_size - 1);
    for (std::int64_t offset = 0; offset < last_front; offset += stride) {
        // Each view reaches window_size - 1 bytes past its last front.
        const std::int64_t stop = offset + stride < last_front ? offset + stride : last_front;
        const std::int64_t end = stop + (window_size - 1);
        const unsigned char* data =
            scan.io.view_input(offset, static_cast<std::size_t>(end - offset));
        if (data == nullptr) {
            break;
        }
        last = InputSpan{data, offset, end};
        scan.state.bytes_read = end;
        const ScanStatus status = scan_span(scan, last, stop);
        if (status != ScanStatus::done) {
            return status;
        }
    }
    return ScanStatus::done;
}

// Moves the input bytes not yet at the front to the buffer's start and reads
// more after them. At the end of the input, zero bytes follow the last one.
ScanStatus refill(ScanIo& io, ScanState& state, const Cursor& cursor, InputSpan& span) {
    const std::size_t kept = static_cast<std::size_t>(span.end - cursor.front);
    if (kept > 0) {
        std::memmove(read_buffer, span.data + (cursor.front - span.base), kept);
    }
    span = InputSpan{read_buffer, cursor.front, span.end};
    const std::int64_t got = io.read_input(read_buffer + kept, read_block_size);
    if (got < 0) {
        return ScanStatus::read_failed;
    }
    if (got == 0) {
        std::memset(read_buffer + kept, 0, window_size - 1 + buffer_tail);
    }
    span.end += got;
    state.bytes_read += got;
    return ScanStatus::done;
}

// Reads the input from the end of `span` to its end and scans every front
// left, the last input byte's included.
ScanStatus scan_reads(Scan& scan, InputSpan span) {
    for (;;) {
        const std::int64_t before = span.end;
        const ScanStatus read = refill(scan.io, scan.state, scan.cursor, span);
        if (read != ScanStatus::done) {
            return read;
        }
        const bool at_end = span.end == before;
        // Without the end in sight a front needs its whole window in the
        // buffer; at the end every remaining input byte becomes a front.
        const ScanStatus status = scan_span(scan, span, span.end - (at_end ? 0 : window_size - 1));
        if (status != ScanStatus::done || at_end) {
            return status;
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

ScanStatus finish_image(ScanIo& io, ScanObserver& observer, ScanState& state) {
    state.writing = false;
    if (!io.close_image()) {
        return ScanStatus::write_failed;
    }
    ++state.files_done;
    observer.image_finished(state.image_name, state.declared_length, state.bytes_written);
    return ScanStatus::done;
}

ScanStatus start_image(ScanIo& io, ScanState& state) {
    state.writing = true;
    state.dct_pending = false;
    state.bytes_written = 0;
    name_image(state);
    return io.create_image(state.image_name) ? ScanStatus::done : ScanStatus::create_failed;
}

void name_image(ScanState& state) {
    std::snprintf(state.image_name, sizeof state.image_name, "page%04" PRId64 ".jpg",
                  state.files_done);
}

ScanStatus extract_images(ScanIo& io, ScanObserver& observer, ScanState& state) {
    Scan scan{io, observer, state, Cursor{}, PendingRun{}};
    InputSpan span;
    ScanStatus status = scan_views(scan, span);
    if (status == ScanStatus::done) {
        status = scan_reads(scan, span);
    }
    if (status != ScanStatus::done) {
        return status;
    }
    if (state.writing && !io.close_image()) {
        return ScanStatus::write_failed;
    }
    return ScanStatus::done;
}

}  // namespace ixd
