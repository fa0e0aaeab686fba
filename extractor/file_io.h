// The scanner's input and image files on disk, through the platform layer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "scanner.h"

namespace ixd {

class FileScanIo final : public ScanIo {
  public:
    explicit FileScanIo(int input) : input_(input) {}
    ~FileScanIo();
    FileScanIo(const FileScanIo&) = delete;
    FileScanIo& operator=(const FileScanIo&) = delete;

    std::int64_t read_input(unsigned char* buffer, std::size_t capacity) override;
    bool create_image(const char* name) override;
    bool write_image(const unsigned char* bytes, std::size_t count) override;
    // Fails when the file holds fewer bytes than were written to it, even
    // where the runtime took a short write for a complete one.
    bool close_image() override;

  private:
    int input_;
    int image_ = -1;
    std::int64_t image_size_ = 0;  // bytes handed to the open image file
};

}  // namespace ixd
