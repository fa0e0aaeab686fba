// The stream scanner: one pass over the input through a 20-byte window,
// writing the stream that follows each /DCTDecode to its own image file.
//
// The scanner knows no platform and prints nothing. It takes its bytes from
// InputSpans, writes through ImageFiles and tells a ScanObserver what
// happens; the caller turns that into messages and pauses.
#pragma once

#include <cstddef>
#include <cstdint>

#include "input.h"

namespace ixd {

constexpr std::int64_t progress_interval = 100000;

// The image files the scanner writes, one open at a time.
struct ImageFiles {
    // Creates the image file `name` for binary writing; it must not exist yet.
    virtual bool create_image(const char* name) = 0;
    // Writes `count` bytes to the open image file: returns how many were
    // stored before a failure, `count` when all were.
    virtual std::size_t write_image(const unsigned char* bytes, std::size_t count) = 0;
    // Cuts the open image file back to `size` bytes: it received bytes that
    // the input turned out not to hold.
    virtual bool trim_image(std::int64_t size) = 0;
    // Closes the open image file; false when not every byte could be stored.
    virtual bool close_image() = 0;
    // The most bytes the scanner hands to one write: image runs are written
    // where the file reaches a multiple of this size.
    virtual std::int64_t write_piece_size() const = 0;

  protected:
    ~ImageFiles() = default;
};

// What the scanner reports while it runs.
struct ScanObserver {
    // A multiple of progress_interval input bytes has been read.
    virtual void progress(std::int64_t bytes_read, std::int64_t files_done) = 0;
    // An image file was closed complete; declared_length is the last /Length
    // number seen, which the image need not match.
    virtual void image_finished(const char* image_name, std::int64_t declared_length,
                                std::int64_t bytes_written) = 0;

  protected:
    ~ScanObserver() = default;
};

enum class ScanStatus : int {
    done,           // the input was read to its end
    read_failed,    // the input could not be read, or was cut short
    create_failed,  // the image file state.image_name could not be created
    write_failed,   // the image file state.image_name could not be written or closed
};

// The largest name: "page" + 19 digits + ".jpg".
constexpr int image_name_size = 32;

struct ScanState {
    std::int32_t skip_count = 0;       // fronts still to pass over inside a keyword, plus 1
    bool dct_pending = false;          // a /DCTDecode was seen and no stream has started since
    bool writing = false;              // an image file is open and receives bytes
    std::int64_t declared_length = 0;  // the number after the last /Length outside an image
    std::int64_t bytes_written = 0;    // bytes written to the current image file
    std::int64_t bytes_read = 0;       // input bytes read so far
    std::int64_t files_done = 0;       // images finished; also the number of the next image
    char image_name[image_name_size] = "page0000.jpg";
};

// The first run of decimal digits in window[start..window_size), 0 when there
// is none. Digits beyond the window's end are not seen.
std::int64_t parse_length(const unsigned char* window, std::int32_t start);

// Writes files_done into image_name: four digits, or more past 9999.
void name_image(ScanState& state);

// Scans the whole input. Every input byte passes the front of the window,
// the last 19 as well: past the end the window is filled with bytes that
// match no keyword and are no digit. An image still open when the input ends
// is closed but not counted. An input that cannot be read, or is cut short,
// ends the scan as a reader of single bytes would see it: every front whose
// window was read is scanned, and then the scan fails.
ScanStatus extract_images(InputSpans& input, ImageFiles& images, ScanObserver& observer,
                          ScanState& state);

}  // namespace ixd
