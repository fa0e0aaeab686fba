// The scanner's input and image files on disk, through the platform layer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "files.h"
#include "input.h"
#include "scanner.h"

namespace ixd {

// The input file: its size, its views and its reads. Owns the file, what its
// views are made from and the one view mapped at a time, and releases them
// on every path.
class FileInput final : public InputDevice {
  public:
    FileInput() = default;
    ~FileInput();
    FileInput(const FileInput&) = delete;
    FileInput& operator=(const FileInput&) = delete;

    bool open(const char* name);

    std::int64_t regular_size() override;
    std::size_t view_stride() override;
    const unsigned char* map_view(std::int64_t offset, std::size_t size) override;
    void release_view() override;
    bool seek(std::int64_t offset) override;
    std::int64_t read(unsigned char* buffer, std::size_t capacity) override;
    bool run_guarded(void (*body)(void*), void* context) override;

  private:
    int file_ = -1;
    ViewSource views_;
    MappedView view_;
};

// The image files, created new in the current directory. Closes the open one
// on every path.
class DiskImages final : public ImageFiles {
  public:
    DiskImages() = default;
    ~DiskImages();
    DiskImages(const DiskImages&) = delete;
    DiskImages& operator=(const DiskImages&) = delete;

    bool create_image(const char* name) override;
    std::size_t write_image(const unsigned char* bytes, std::size_t count) override;
    bool trim_image(std::int64_t size) override;
    // Fails when the file holds fewer bytes than were written to it, even
    // where the runtime took a short write for a complete one.
    bool close_image() override;
    std::int64_t write_piece_size() const override;

  private:
    int image_ = -1;
    std::int64_t image_size_ = 0;  // bytes the open image file should hold
};

}  // namespace ixd
