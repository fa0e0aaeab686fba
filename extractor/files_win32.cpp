// The files on Windows: the input, its views and their guard, the image
// files and the output folder, held open while ixd runs.
#include <windows.h>

#include <winternl.h>

#include <fcntl.h>
#include <io.h>
#include <setjmp.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "files.h"
#include "input.h"
#include "platform_win32.h"
#include "view_guard.h"

// Looks up one entry of a directory by name; declared by the driver kit only.
extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE directory, HANDLE event, PVOID apc_routine,
                                               PVOID apc_context, PIO_STATUS_BLOCK io_status,
                                               PVOID information, ULONG length,
                                               FILE_INFORMATION_CLASS information_class,
                                               BOOLEAN single_entry, PUNICODE_STRING file_name,
                                               BOOLEAN restart_scan);

namespace ixd {

namespace {

// The output directory, held open from enter_directory to the end of the
// process without FILE_SHARE_DELETE: it can be neither renamed nor
// replaced, and image files are created in it by handle.
HANDLE output_directory = INVALID_HANDLE_VALUE;

HANDLE handle_of(int file) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(file));
}

struct FileIdentity {
    DWORD volume;
    std::uint64_t index;
};

bool identify(HANDLE file, FileIdentity& identity) {
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(file, &information)) {
        return false;
    }
    identity.volume = information.dwVolumeSerialNumber;
    identity.index = (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
    return true;
}

// A folder and no link: a reparse point that stands for another name (a
// symbolic link, a junction, a mount point), or whose kind is not told
// (Wine lists a Unix symbolic link so), is a link; other reparse points,
// such as those of a cloud-synced folder, leave it a folder.
bool is_plain_directory(DWORD attributes, DWORD reparse_tag) {
    const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
                      (reparse_tag == 0 || IsReparseTagNameSurrogate(reparse_tag));
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !link;
}

bool is_plain_directory(HANDLE file) {
    FILE_ATTRIBUTE_TAG_INFO information;
    return GetFileInformationByHandleEx(file, FileAttributeTagInfo, &information,
                                        sizeof information) &&
           is_plain_directory(information.FileAttributes, information.ReparseTag);
}

// Whether the entry `name` of the current folder is a plain directory as the
// folder lists it, a link as itself and never as its target, and its file
// index (0 where the file system gives none). Wine opens a Unix symbolic
// link's target even when asked for the link itself, but lists the link as
// a reparse point.
bool find_entry(const std::wstring& name, bool& plain_directory, std::uint64_t& index) {
    const HANDLE folder = CreateFileW(L".", FILE_LIST_DIRECTORY | SYNCHRONIZE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) {
        return false;
    }
    alignas(FILE_ID_BOTH_DIR_INFO) unsigned char
        buffer[sizeof(FILE_ID_BOTH_DIR_INFO) + MAX_PATH * sizeof(WCHAR)];
    UNICODE_STRING mask;
    mask.Buffer = const_cast<PWSTR>(name.c_str());
    mask.Length = static_cast<USHORT>(name.size() * sizeof(WCHAR));
    mask.MaximumLength = mask.Length;
    IO_STATUS_BLOCK status;
    const NTSTATUS found =
        NtQueryDirectoryFile(folder, nullptr, nullptr, nullptr, &status, buffer, sizeof buffer,
                             FileIdBothDirectoryInformation, TRUE, &mask, TRUE);
    CloseHandle(folder);
    if (!NT_SUCCESS(found)) {
        return false;
    }
    const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer);
    // For a reparse point the listing gives its tag in place of the size
    // of its extended attributes.
    plain_directory = is_plain_directory(entry->FileAttributes, entry->EaSize);
    index = static_cast<std::uint64_t>(entry->FileId.QuadPart);
    return true;
}

// Opens the directory `name` itself, a link or junction as itself, and
// holds it; it must be a plain directory that the current folder lists
// under that name. Then enters it by name and checks that the folder
// entered is the one held. Whatever stands in for it (a link put in its
// place before the open, or between the open and the change) is refused.
bool enter_and_hold(const char* name) {
    const std::wstring wide_name = to_wide(name);
    if (wide_name.empty()) {
        return false;
    }
    const HANDLE directory =
        CreateFileW(wide_name.c_str(), FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (directory == INVALID_HANDLE_VALUE) {
        return false;
    }
    FileIdentity held;
    bool listed_as_directory = false;
    std::uint64_t listed_index = 0;
    const bool held_is_listed = identify(directory, held) && is_plain_directory(directory) &&
                                find_entry(wide_name, listed_as_directory, listed_index) &&
                                listed_as_directory &&
                                (listed_index == 0 || listed_index == held.index);
    // The folder is entered only once the held one is known to be the listed one.
    bool same = false;
    if (held_is_listed) {
        same = SetCurrentDirectoryW(wide_name.c_str()) != 0;
    }
    if (same) {
        const HANDLE current = CreateFileW(
            L".", FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        FileIdentity entered;
        same = current != INVALID_HANDLE_VALUE && identify(current, entered) &&
               entered.volume == held.volume && entered.index == held.index;
        if (current != INVALID_HANDLE_VALUE) {
            CloseHandle(current);
        }
    }
    if (!same) {
        CloseHandle(directory);
        return false;
    }
    output_directory = directory;
    return true;
}

// Creates `name` in the held output directory, relative to its handle: a
// new file or nothing, never one that is there already, a link included.
int create_in_output_directory(const char* name) {
    std::wstring wide_name = to_wide(name);
    if (wide_name.empty()) {
        return -1;
    }
    UNICODE_STRING relative;
    relative.Buffer = &wide_name[0];
    relative.Length = static_cast<USHORT>(wide_name.size() * sizeof(WCHAR));
    relative.MaximumLength = relative.Length;
    OBJECT_ATTRIBUTES object;
    InitializeObjectAttributes(&object, &relative, OBJ_CASE_INSENSITIVE, output_directory, nullptr);
    IO_STATUS_BLOCK status;
    HANDLE file = INVALID_HANDLE_VALUE;
    const NTSTATUS created = NtCreateFile(
        &file, GENERIC_WRITE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, &object, &status, nullptr,
        FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_CREATE,
        FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (!NT_SUCCESS(created)) {
        return -1;
    }
    const int descriptor = _open_osfhandle(reinterpret_cast<std::intptr_t>(file), _O_BINARY);
    if (descriptor < 0) {
        CloseHandle(file);
    }
    return descriptor;
}

}  // namespace

int open_input_file(const char* name) {
    const int file = _open(name, _O_RDONLY | _O_BINARY);
    // A device name (NUL, AUX, COM1, with any extension and in any folder)
    // opens the device, and a pipe may never end: neither is a PDF file.
    if (file >= 0 && GetFileType(handle_of(file)) != FILE_TYPE_DISK) {
        _close(file);
        return -1;
    }
    return file;
}

std::int64_t read_file(int file, unsigned char* buffer, std::size_t capacity) {
    const unsigned int request =
        capacity > 0x40000000u ? 0x40000000u : static_cast<unsigned>(capacity);
    return _read(file, buffer, request);
}

int create_new_file(const char* name) {
    if (output_directory != INVALID_HANDLE_VALUE) {
        return create_in_output_directory(name);
    }
    // A create that fails when the name exists: never a file or link that
    // someone put there. It also spares some file systems the flush that a
    // truncating open causes at every close.
    return _open(name, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
}

std::size_t write_file(int file, const unsigned char* bytes, std::size_t count) {
    std::size_t stored = 0;
    while (stored < count) {
        const std::size_t left = count - stored;
        const unsigned int request = left > 0x40000000u ? 0x40000000u : static_cast<unsigned>(left);
        const int written = _write(file, bytes + stored, request);
        if (written <= 0) {
            break;
        }
        stored += static_cast<std::size_t>(written);
    }
    return stored;
}

bool set_file_size(int file, std::int64_t size) {
    return _chsize_s(file, size) == 0;
}

std::int64_t image_write_piece() {
    // Each write is a system call into Windows: 1 MiB pieces make a quarter
    // of the writes of Linux's 256 KiB. Under Wine the two measured the
    // same; 4 and 8 MiB were slower.
    return 1024 * 1024;
}

std::int64_t stored_size(int file) {
    LARGE_INTEGER size;
    return GetFileSizeEx(handle_of(file), &size) ? static_cast<std::int64_t>(size.QuadPart) : -1;
}

bool close_file(int file) {
    return _close(file) == 0;
}

bool make_directory(const char* name) {
    return CreateDirectoryA(name, nullptr) != 0;
}

bool enter_directory(const char* name) {
    return enter_and_hold(name);
}

std::int64_t regular_file_size(int file) {
    // One query of the handle: the C runtime's size calls each take several
    // system calls (under Wine round trips to its server, and a read of the
    // file), and the size is asked for at every check of a view.
    FILE_STANDARD_INFO information;
    if (!GetFileInformationByHandleEx(handle_of(file), FileStandardInfo, &information,
                                      sizeof information) ||
        information.Directory) {
        return -1;
    }
    return static_cast<std::int64_t>(information.EndOfFile.QuadPart);
}

bool seek_file(int file, std::int64_t offset) {
    return _lseeki64(file, offset, SEEK_SET) == offset;
}

namespace {

jmp_buf view_fault_exit;

// A view whose bytes cannot be brought in (an I/O error on a network file;
// under Wine, a file cut short from the Unix side) faults on access. The
// handler runs on the faulting thread's own stack, below the frame of
// run_guarding_views that set the jump, so the longjmp unwinds only the scan
// (which holds nothing to undo) and the handler's own frames.
LONG CALLBACK leave_on_view_fault(EXCEPTION_POINTERS* pointers) {
    const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
    const bool paging_fault = record->ExceptionCode == EXCEPTION_IN_PAGE_ERROR ||
                              record->ExceptionCode == EXCEPTION_ACCESS_VIOLATION;
    if (!paging_fault || record->NumberParameters < 2 ||
        !inside_guarded_view(reinterpret_cast<const void*>(record->ExceptionInformation[1]))) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    longjmp(view_fault_exit, 1);
}

// Views start on this boundary where the address space has room: Linux maps
// a file's cached pages in blocks of this size at once when the address and
// the file offset both lie on it, which saves Wine most of a view's page
// faults. Views are a multiple of it apart in the file.
constexpr std::uintptr_t view_alignment = 2 * 1024 * 1024;
static_assert(view_size % view_alignment == 0,
              "every view must start on the alignment boundary in the file");

// A free address on the alignment boundary with room for `size` bytes, or
// null when there is none: found by reserving enough to hold an aligned
// block of that size, then giving it back.
void* free_aligned_address(std::size_t size) {
    void* reserved = VirtualAlloc(nullptr, size + view_alignment, MEM_RESERVE, PAGE_NOACCESS);
    if (reserved == nullptr) {
        return nullptr;
    }
    VirtualFree(reserved, 0, MEM_RELEASE);
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(reserved);
    return reinterpret_cast<void*>((address + view_alignment - 1) & ~(view_alignment - 1));
}

}  // namespace

// The allocation granularity, asked for once (a plain cache, which needs no
// guard from the C++ runtime).
std::size_t view_granularity() {
    static std::size_t granularity = 0;
    if (granularity == 0) {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        granularity = static_cast<std::size_t>(info.dwAllocationGranularity);
    }
    return granularity;
}

bool map_view(int file, ViewSource& source, std::int64_t offset, std::size_t size,
              MappedView& view) {
    // One mapping object for all views of the file: a new one for each view
    // would cost a view as much again. It covers the file's size as it was
    // when made, as far as views go.
    if (source.mapping == nullptr) {
        source.mapping = CreateFileMappingW(handle_of(file), nullptr, PAGE_READONLY, 0, 0, nullptr);
        if (source.mapping == nullptr) {
            return false;
        }
    }
    const std::uint64_t start = static_cast<std::uint64_t>(offset);
    const DWORD high = static_cast<DWORD>(start >> 32);
    const DWORD low = static_cast<DWORD>(start);
    void* mapped = nullptr;
    if (void* aligned = free_aligned_address(size)) {
        mapped = MapViewOfFileEx(source.mapping, FILE_MAP_READ, high, low, size, aligned);
    }
    // The aligned address was taken meanwhile (another thread of the
    // process, Wine's own), or there was none: anywhere will do.
    if (mapped == nullptr) {
        mapped = MapViewOfFile(source.mapping, FILE_MAP_READ, high, low, size);
    }
    if (mapped == nullptr) {
        return false;
    }
    view = MappedView{static_cast<const unsigned char*>(mapped), mapped, size};
    return true;
}

void unmap_view(MappedView& view) {
    if (view.base != nullptr) {
        UnmapViewOfFile(view.base);
    }
    view = MappedView{};
}

void end_views(ViewSource& source) {
    if (source.mapping != nullptr) {
        CloseHandle(source.mapping);
    }
    source = ViewSource{};
}

bool run_guarding_views(void (*body)(void*), void* context) {
    void* handler = AddVectoredExceptionHandler(1, leave_on_view_fault);
    if (setjmp(view_fault_exit) != 0) {
        set_guarding_views(false);
        RemoveVectoredExceptionHandler(handler);
        return false;
    }
    set_guarding_views(true);
    body(context);
    set_guarding_views(false);
    RemoveVectoredExceptionHandler(handler);
    return true;
}

}  // namespace ixd
