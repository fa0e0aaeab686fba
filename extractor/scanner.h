// The stream scanner: one pass over the input through a 20-byte window,
// writing the stream that follows each /DCTDecode to its own image file.
//
// The scanner knows no platform. It reads, writes, prints and pauses through
// a ScanIo that the caller provides, so it runs as well on in-memory input.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ixd {

constexpr int window_size = 20;
constexpr std::int64_t progress_interval = 100000;

// Input is read in blocks of this size; the window slides over the block and
// the last window_size - 1 bytes of a block are carried to the next one.
constexpr std::size_t read_block_size = 256 * 1024;
// Room after the data: the zero bytes that stand for "past the end of input"
// and the slack that 16-byte vector loads may read beyond the last front.
constexpr std::size_t buffer_tail = 64;

// What the scanner needs of the outside world.
struct ScanIo {
    // Reads up to `capacity` input bytes: the count read, 0 at the end of
    // the input, or -1 on a read error.
    virtual std::int64_t read_input(unsigned char* buffer, std::size_t capacity) = 0;
    // Creates (or truncates) the image file `name` for binary writing.
    virtual bool create_image(const char* name) = 0;
    virtual bool write_image(const unsigned char* bytes, std::size_t count) = 0;
    // Closes the open image file; false when buffered bytes could not be stored.
    virtual bool close_image() = 0;
    virtual void print(const char* text) = 0;
    // Waits for a key on the console.
    virtual void pause() = 0;

  protected:
    ~ScanIo() = default;
};

enum class ScanStatus : int {
    done = 0,           // the input was read to its end
    read_failed = 1,    // the input could not be read; the caller reports it
    output_failed = 3,  // an image file could not be created, written or closed
};

// The largest name: "page" + 19 digits + ".jpg".
constexpr int image_name_size = 32;

struct ScanState {
    std::int32_t skip_count = 0;       // fronts still to pass over inside a keyword, plus 1
    int dct_pending = 0;               // a /DCTDecode was seen and no stream has started since
    int writing = 0;                   // an image file is open and receives bytes
    std::int64_t declared_length = 0;  // the number after the last /Length outside an image
    std::int64_t bytes_written = 0;    // bytes written to the current image file
    std::int64_t bytes_read = 0;       // input bytes read so far
    std::int64_t files_done = 0;       // images finished; also the number of the next image
    int noask = 0;                     // no pause after a length warning
    char image_name[image_name_size] = "page0000.jpg";

    // The scan buffer: carried window bytes, one block, then the tail.
    unsigned char buffer[window_size - 1 + read_block_size + buffer_tail];
};

// The first run of decimal digits in window[start..window_size), 0 when there
// is none. Digits beyond the window's end are not seen.
std::int64_t parse_length(const unsigned char* window, int start);

// Writes files_done into image_name: four digits, or more past 9999.
void name_image(ScanState& state);

// Scans the whole input. Every input byte passes the front of the window,
// the last 19 as well: past the end the window is filled with bytes that
// match no keyword and are no digit. An image still open when the input ends
// is closed but not counted.
ScanStatus extract_images(ScanIo& io, ScanState& state);

}  // namespace ixd
