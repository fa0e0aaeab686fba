#include "reference_scanner.h"

#include <cstring>

#include "keywords.h"

namespace ixd::testing {

namespace {

// Reads one byte; -1 at the end of the input, -2 on a read error.
int read_byte(ScanIo& io) {
    unsigned char byte = 0;
    const std::int64_t got = io.read_input(&byte, 1);
    if (got < 0) {
        return -2;
    }
    return got == 0 ? -1 : byte;
}

// One window step for the byte at the front.
ScanStatus step(ScanIo& io, ScanObserver& observer, ScanState& state, unsigned char* window) {
    if (state.skip_count > 1) {
        --state.skip_count;
        return ScanStatus::done;
    }
    const KeywordMatch match = match_keyword(window);
    state.skip_count = match.length;
    Keyword k = match.keyword;
    if (state.writing && !is_end_keyword(k)) {
        k = no_keyword;
    }
    if (k == no_keyword) {
        if (state.writing) {
            if (io.write_image(window, 1) != 1) {
                return ScanStatus::write_failed;
            }
            ++state.bytes_written;
            state.skip_count = 0;
        }
    } else if (is_end_keyword(k)) {
        if (state.writing) {
            return finish_image(io, observer, state);
        }
    } else if (is_start_keyword(k)) {
        if (state.dct_pending) {
            return start_image(io, state);
        }
    } else if (k == dct_decode) {
        state.dct_pending = true;
    } else if (k == length_key) {
        state.declared_length = parse_length(window, match.length);
    }
    return ScanStatus::done;
}

void shift_in(unsigned char* window, unsigned char byte) {
    std::memmove(window, window + 1, window_size - 1);
    window[window_size - 1] = byte;
}

}  // namespace

ScanStatus reference_extract_images(ScanIo& io, ScanObserver& observer, ScanState& state) {
    unsigned char window[window_size + 1 + 16];
    std::memset(window, ' ', window_size);
    std::memset(window + window_size, 0, 17);
    for (;;) {
        const int byte = read_byte(io);
        if (byte == -2) {
            return ScanStatus::read_failed;
        }
        if (byte == -1) {
            break;
        }
        ++state.bytes_read;
        if (state.bytes_read % progress_interval == 0) {
            observer.progress(state.bytes_read, state.files_done);
        }
        shift_in(window, static_cast<unsigned char>(byte));
        const ScanStatus status = step(io, observer, state, window);
        if (status != ScanStatus::done) {
            return status;
        }
    }
    // Past the end, zero bytes (no keyword byte, no digit) push the last 19
    // input bytes to the front; blanks of the start window never get there.
    const std::int64_t input_at_front =
        state.bytes_read < window_size - 1 ? state.bytes_read : window_size - 1;
    for (std::int64_t i = 0; i < window_size - 1; ++i) {
        shift_in(window, 0);
        if (i >= window_size - 1 - input_at_front) {
            const ScanStatus status = step(io, observer, state, window);
            if (status != ScanStatus::done) {
                return status;
            }
        }
    }
    if (state.writing && !io.close_image()) {
        return ScanStatus::write_failed;
    }
    return ScanStatus::done;
}

}  // namespace ixd::testing
