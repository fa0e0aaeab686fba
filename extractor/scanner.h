// The stream scanner: one pass over the input through a 20-byte window,
// writing the stream that follows each /DCTDecode to its own image file.
//
// The scanner knows no platform and prints nothing. It reads and writes
// through a ScanIo and tells a ScanObserver what happens; the caller turns
// that into messages and pauses.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ixd {

constexpr int window_size = 20;
constexpr std::int64_t progress_interval = 100000;

// Input that cannot be viewed in place is read in blocks of this size; the
// window slides over the block and the last window_size - 1 bytes of a block
// are carried to the next one.
constexpr std::size_t read_block_size = 1024 * 1024;

// How the input can be seen in place: its size, and the stride of the views
// onto it. An input that cannot be viewed (a pipe) has size -1 and is read.
struct InputViews {
    std::int64_t input_size = -1;
    std::size_t view_size = 0;
};

// The bytes the scanner reads and the image files it writes.
struct ScanIo {
    virtual InputViews input_views() = 0;
    // The input bytes [offset, offset + size) in memory, or nullptr when they
    // cannot be viewed; offset is a multiple of the view size. A view stays
    // readable until the next view succeeds or the input is next read; one
    // that fails leaves the one before it readable.
    virtual const unsigned char* view_input(std::int64_t offset, std::size_t size) = 0;
    // Reads up to `capacity` input bytes, the next ones after those viewed
    // or read so far: the count read, 0 at the end of the input, or -1 on a
    // read error.
    virtual std::int64_t read_input(unsigned char* buffer, std::size_t capacity) = 0;
    // Creates the image file `name` for binary writing; it must not exist yet.
    virtual bool create_image(const char* name) = 0;
    // Writes `count` bytes to the open image file: returns how many were
    // stored before a failure, `count` when all were.
    virtual std::size_t write_image(const unsigned char* bytes, std::size_t count) = 0;
    // Closes the open image file; false when not every byte could be stored.
    virtual bool close_image() = 0;

  protected:
    ~ScanIo() = default;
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
    read_failed,    // the input could not be read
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

// The two actions on an image: closing it complete when an end keyword is
// met while writing, and opening the next one when an armed stream starts.
ScanStatus finish_image(ScanIo& io, ScanObserver& observer, ScanState& state);
ScanStatus start_image(ScanIo& io, ScanState& state);

// Scans the whole input: through views while they can be had, then by
// reads to the input's end. Every input byte passes the front of the window,
// the last 19 as well: past the end the window is filled with bytes that
// match no keyword and are no digit. An image still open when the input ends
// is closed but not counted.
ScanStatus extract_images(ScanIo& io, ScanObserver& observer, ScanState& state);

}  // namespace ixd
