/*
 * Extracts DCTDecode image streams one input byte at a time, as the model the block scanner is
 * checked against. reference_extract_images shifts each byte into a window and calls step for the
 * byte that has reached the front. step matches keywords there, drives the ScanIo calls and keeps
 * all progress in the shared ScanState. A /DCTDecode arms the next stream keyword, which opens an
 * image; an end keyword closes and counts it. Zero bytes shifted in after the input ends let the
 * trailing bytes reach the front too.
 */
#include "reference_scanner.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "keywords.h"

namespace ixd::testing {

namespace {

// Reads one byte; -1 at the end of the input, -2 on a read error.
int read_byte(ScanIo& io) {
    unsigned char byte = 0;
    const std::int64_t got = io.read_input(&byte, 1);
    // A negative count from read_input is a read error; zero is the end of the input.
    if (got < 0) {
        return -2;
    }
    return got == 0 ? -1 : byte;
}

// Pauses whatever noask says; callers return its status at once, so the scan stops at the first
// create, write or close that fails.
ScanStatus output_failure(ScanIo& io, const ScanState& state, const char* what) {
    char message[128];
    std::snprintf(message, sizeof message,
                  "\nIXD ERROR     Can not %s output file %s\nPress any key to continue\n", what,
                  state.image_name);
    io.print(message);
    io.pause();
    return ScanStatus::output_failed;
}

// One window step: steps 4 to 7 of the scan for the byte at the front.
ScanStatus step(ScanIo& io, ScanState& state, unsigned char* window) {
    // While skip_count is above 1, the front byte is passed over unmatched and the count drops by
    // one.
    if (state.skip_count > 1) {
        --state.skip_count;
        return ScanStatus::done;
    }
    int r = match_keyword(window, state.skip_count);
    // While an image is open only end keywords count, so any other keyword at the front is written
    // as data.
    if (state.writing && !is_end_keyword(r)) {
        r = no_keyword;
    }
    if (r == no_keyword) {
        if (state.writing) {
            if (!io.write_image(window, 1)) {
                return output_failure(io, state, "write");
            }
            ++state.bytes_written;
            state.skip_count = 0;
        }
    } else if (is_end_keyword(r)) {
        if (state.writing) {
            // writing is cleared before the close, so a failed close leaves no image open and
            // files_done unchanged.
            state.writing = 0;
            if (!io.close_image()) {
                return output_failure(io, state, "write");
            }
            if (state.bytes_written != state.declared_length) {
                char message[192];
                std::snprintf(message, sizeof message,
                              "\nIXD WARNING     %" PRId64 " bytes in Length parameter and %" PRId64
                              " bytes written to file %s\nPress any key to continue\n",
                              state.declared_length, state.bytes_written, state.image_name);
                io.print(message);
                if (!state.noask) {
                    io.pause();
                }
            }
            ++state.files_done;
        }
    } else if (is_start_keyword(r)) {
        // A stream keyword opens an image only after a /DCTDecode; the name comes from files_done,
        // so the first image is page0000.jpg.
        if (state.dct_pending) {
            state.writing = 1;
            state.dct_pending = 0;
            state.bytes_written = 0;
            name_image(state);
            if (!io.create_image(state.image_name)) {
                return output_failure(io, state, "create");
            }
        }
    } else if (r == dct_decode) {
        state.dct_pending = 1;
    } else if (r == length_key) {
        // declared_length is not reset when an image opens, so the last /Length read before the
        // end keyword is what the count is compared with.
        state.declared_length = parse_length(window, state.skip_count);
    }
    return ScanStatus::done;
}

void shift_in(unsigned char* window, unsigned char byte) {
    std::memmove(window, window + 1, window_size - 1);
    window[window_size - 1] = byte;
}

}  // namespace

ScanStatus reference_extract_images(ScanIo& io, ScanState& state) {
    // Starts as window_size blanks; the 17 bytes after them stay zero, since shift_in never moves
    // them.
    unsigned char window[window_size + 1 + 16];
    std::memset(window, ' ', window_size);
    std::memset(window + window_size, 0, 17);
    io.print("\n");
    for (;;) {
        const int byte = read_byte(io);
        if (byte == -2) {
            return ScanStatus::read_failed;
        }
        if (byte == -1) {
            break;
        }
        ++state.bytes_read;
        // The line is printed before this byte is stepped, so it counts only files finished by
        // earlier steps.
        if (state.bytes_read % progress_interval == 0) {
            char line[96];
            std::snprintf(line, sizeof line,
                          "%10" PRId64 " bytes read                    %4" PRId64
                          " files completed\r",
                          state.bytes_read, state.files_done);
            io.print(line);
        }
        // The byte now at the front was read window_size - 1 bytes earlier, or is a start blank.
        shift_in(window, static_cast<unsigned char>(byte));
        const ScanStatus status = step(io, state, window);
        if (status != ScanStatus::done) {
            return status;
        }
    }
    // Past the end, zero bytes (no keyword byte, no digit) push the last 19
    // input bytes to the front; blanks of the start window never get there.
    const std::int64_t input_at_front =
        state.bytes_read < window_size - 1 ? state.bytes_read : window_size - 1;
    // With 5 bytes read, input_at_front is 5 and steps run from i = window_size - 6 on, just as
    // those 5 bytes reach the front.
    for (std::int64_t i = 0; i < window_size - 1; ++i) {
        shift_in(window, 0);
        if (i >= window_size - 1 - input_at_front) {
            const ScanStatus status = step(io, state, window);
            if (status != ScanStatus::done) {
                return status;
            }
        }
    }
    // An image still open at the end is closed but neither counted nor checked against its length.
    if (state.writing && !io.close_image()) {
        return output_failure(io, state, "write");
    }
    return ScanStatus::done;
}

}  // namespace ixd::testing
