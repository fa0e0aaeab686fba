// A plain Windows copy, the floor that ixd.exe is timed against under Wine:
// writes byte ranges of a file into new files of their own, as ixd writes
// its images, viewing the input and writing pieces of 1 MiB.
//
//   windows_copy.exe INPUT FOLDER OFFSET:LENGTH [OFFSET:LENGTH ...]
//
// FOLDER is created, and range i goes into FOLDER\copyNNNN.bin. The input is
// viewed 8 MiB at a time through one mapping object, each view anywhere the
// system puts it, and each file is created new with CreateFile and written
// with WriteFile. Exit code 0, or 1 with a message on any failure.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr std::uint64_t view_size = 8 * 1024 * 1024;
constexpr DWORD piece_size = 1024 * 1024;

struct Range {
    std::uint64_t offset;
    std::uint64_t length;
};

bool parse_range(const char* text, Range& range) {
    char* end = nullptr;
    range.offset = std::strtoull(text, &end, 10);
    if (end == text || *end != ':') {
        return false;
    }
    const char* length = end + 1;
    range.length = std::strtoull(length, &end, 10);
    return end != length && *end == '\0';
}

int fail(const char* what) {
    std::fprintf(stderr, "windows_copy: %s failed (error %lu)\n", what, GetLastError());
    return 1;
}

// The views of the input, one at a time, each released before the next.
class Views {
  public:
    explicit Views(HANDLE mapping) : mapping_(mapping) {}
    ~Views() { release(); }

    // The bytes from `offset` on, up to the end of the view that holds it,
    // or null when the view cannot be mapped.
    const unsigned char* at(std::uint64_t offset, std::uint64_t file_size,
                            std::uint64_t& available) {
        const std::uint64_t start = offset - offset % view_size;
        if (view_ == nullptr || start != start_) {
            release();
            const std::uint64_t end = start + view_size < file_size ? start + view_size : file_size;
            view_ = static_cast<const unsigned char*>(
                MapViewOfFile(mapping_, FILE_MAP_READ, static_cast<DWORD>(start >> 32),
                              static_cast<DWORD>(start), static_cast<SIZE_T>(end - start)));
            start_ = start;
            end_ = end;
        }
        available = end_ - offset;
        return view_ == nullptr ? nullptr : view_ + (offset - start_);
    }

  private:
    void release() {
        if (view_ != nullptr) {
            UnmapViewOfFile(view_);
            view_ = nullptr;
        }
    }

    HANDLE mapping_;
    const unsigned char* view_ = nullptr;
    std::uint64_t start_ = 0;
    std::uint64_t end_ = 0;
};

bool copy_range(Views& views, std::uint64_t file_size, const Range& range, HANDLE out) {
    std::uint64_t offset = range.offset;
    const std::uint64_t end = range.offset + range.length;
    while (offset < end) {
        std::uint64_t available = 0;
        const unsigned char* bytes = views.at(offset, file_size, available);
        if (bytes == nullptr) {
            return false;
        }
        std::uint64_t count = end - offset < available ? end - offset : available;
        if (count > piece_size) {
            count = piece_size;
        }
        DWORD written = 0;
        if (!WriteFile(out, bytes, static_cast<DWORD>(count), &written, nullptr) ||
            written != count) {
            return false;
        }
        offset += count;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: windows_copy INPUT FOLDER OFFSET:LENGTH...\n");
        return 1;
    }
    const HANDLE input = CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
    if (input == INVALID_HANDLE_VALUE) {
        return fail("opening the input");
    }
    LARGE_INTEGER size;
    if (!GetFileSizeEx(input, &size)) {
        return fail("sizing the input");
    }
    const std::uint64_t file_size = static_cast<std::uint64_t>(size.QuadPart);
    const HANDLE mapping = CreateFileMappingA(input, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping == nullptr) {
        return fail("mapping the input");
    }
    if (!CreateDirectoryA(argv[2], nullptr)) {
        return fail("creating the folder");
    }
    int status = 0;
    {
        Views views(mapping);
        for (int i = 3; i < argc && status == 0; ++i) {
            Range range;
            if (!parse_range(argv[i], range) || range.offset + range.length > file_size) {
                std::fprintf(stderr, "windows_copy: bad range %s\n", argv[i]);
                return 1;
            }
            char name[MAX_PATH];
            std::snprintf(name, sizeof name, "%s\\copy%04d.bin", argv[2], i - 3);
            const HANDLE out = CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                           FILE_ATTRIBUTE_NORMAL, nullptr);
            if (out == INVALID_HANDLE_VALUE) {
                return fail("creating a file");
            }
            if (!copy_range(views, file_size, range, out)) {
                status = fail("copying");
            }
            CloseHandle(out);
        }
    }
    CloseHandle(mapping);
    CloseHandle(input);
    return status;
}
