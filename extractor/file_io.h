// The scanner's input and image files on disk, through the platform layer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "scanner.h"

namespace ixd {

// Owns the input and the open image file, and closes both on every path.
class FileScanIo final : public ScanIo {
  public:
    FileScanIo() = default;
    ~FileScanIo();
    FileScanIo(const FileScanIo&) = delete;
    FileScanIo& operator=(const FileScanIo&) = delete;

    bool open_input(const char* name);

    // A regular file is viewed in place, anything else (a pipe, a FIFO) read.
    InputViews input_views() override;
    const unsigned char* view_input(std::int64_t offset, std::size_t size) override;
    // An input that ends before the size it had when it was opened fails to
    // read; one that grew is read to its new end.
    std::int64_t read_input(unsigned char* buffer, std::size_t capacity) override;
    bool create_image(const char* name) override;
    // Stores every byte or reports none stored.
    std::size_t write_image(const unsigned char* bytes, std::size_t count) override;
    // Fails when the file holds fewer bytes than were written to it, even
    // where the runtime took a short write for a complete one.
    bool close_image() override;

    // True when the input now holds fewer bytes than when it was opened.
    bool input_shrank() const;

  private:
    int input_ = -1;
    std::int64_t input_size_ = -1;   // the size of a regular file when opened
    std::int64_t next_read_ = 0;     // the input offset that the next read starts at
    bool seek_before_read_ = false;  // views have moved next_read_ past the file position
    int image_ = -1;
    std::int64_t image_size_ = 0;  // bytes handed to the open image file
};

// Scans the input of `io` as extract_images does. A view of the input that
// vanishes while it is scanned (the file was cut short) is a read error.
ScanStatus extract_images_from_file(FileScanIo& io, ScanObserver& observer, ScanState& state);

}  // namespace ixd
