#include <windows.h>

#include <winternl.h>

#include <fcntl.h>
#include <io.h>
#include <setjmp.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

#include "code_page.h"
#include "platform.h"

// The arguments reach main as typed: "ixd *.pdf" names the file "*.pdf".
int _dowildcard = 0;

// The C runtime's own splitter of the wide command line, the twin of the one
// that made argv, so that argument i of each is the same argument.
struct runtime_start_info {
    int new_mode;
};
extern "C" int __cdecl __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** environment,
                                      int expand_wildcards, runtime_start_info* start_info);

// Looks up one entry of a directory by name; declared by the driver kit only.
extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE directory, HANDLE event, PVOID apc_routine,
                                               PVOID apc_context, PIO_STATUS_BLOCK io_status,
                                               PVOID information, ULONG length,
                                               FILE_INFORMATION_CLASS information_class,
                                               BOOLEAN single_entry, PUNICODE_STRING file_name,
                                               BOOLEAN restart_scan);

namespace ixd {

namespace {

HANDLE console_input = INVALID_HANDLE_VALUE;
bool stdout_on_console = false;

// The output directory, held open from enter_directory to the end of the
// process without FILE_SHARE_DELETE: it can be neither renamed nor
// replaced, and image files are created in it by handle.
HANDLE output_directory = INVALID_HANDLE_VALUE;

constexpr std::size_t redirected_buffer_size = 16384;

// Largest piece of console text converted at once; longer text goes in pieces.
constexpr int console_chunk = 1024;

bool is_ascii(const char* text) {
    for (const char* p = text; *p != '\0'; ++p) {
        if (static_cast<unsigned char>(*p) >= 0x80) {
            return false;
        }
    }
    return true;
}

// ASCII text goes through the C runtime as before. Other text is converted
// from the ANSI code page and written as UTF-16, so the console shows each
// character whatever its own output code page is, and that code page is
// never changed. Line feeds become CR LF, as text mode makes them.
bool write_console(const char* text) {
    if (is_ascii(text)) {
        std::fputs(text, stdout);
        return std::fflush(stdout) == 0;
    }
    std::fflush(stdout);
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    wchar_t wide[2 * console_chunk + 2];
    const char* p = text;
    while (*p != '\0') {
        int produced = 0;
        // Whole characters per piece, of the code page the text is in: a
        // double-byte character or a UTF-8 sequence split between two
        // pieces would show as two wrong ones.
        const char* end = p + shared_win32::CharacterPieceLength(
                                  p, static_cast<std::size_t>(console_chunk), GetACP());
        for (const char* line = p; line < end;) {
            const char* feed = static_cast<const char*>(
                std::memchr(line, '\n', static_cast<std::size_t>(end - line)));
            const char* stop = feed != nullptr ? feed : end;
            produced += MultiByteToWideChar(CP_ACP, 0, line, static_cast<int>(stop - line),
                                            wide + produced, 2 * console_chunk - produced);
            if (feed != nullptr) {
                wide[produced++] = L'\r';
                wide[produced++] = L'\n';
            }
            line = feed != nullptr ? feed + 1 : end;
        }
        DWORD written = 0;
        if (!WriteConsoleW(output, wide, static_cast<DWORD>(produced), &written, nullptr)) {
            return false;
        }
        p = end;
    }
    return true;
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

std::wstring to_wide(const char* text) {
    const int length = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (length <= 0) {
        return std::wstring();
    }
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text, -1, &wide[0], length);
    wide.resize(static_cast<std::size_t>(length - 1));
    return wide;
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

// The wide form of argument `index` as the C runtime splits the command
// line, or null when there is no such argument.
const wchar_t* wide_argument(int index) {
    static bool split = false;
    static int count = 0;
    static wchar_t** arguments = nullptr;
    if (!split) {
        split = true;
        wchar_t** environment = nullptr;
        runtime_start_info start_info = {0};
        __wgetmainargs(&count, &arguments, &environment, _dowildcard, &start_info);
    }
    return arguments != nullptr && index >= 0 && index < count ? arguments[index] : nullptr;
}

}  // namespace

void prepare_process() {}

bool argument_is_exact(int index, const char* argument) {
    // A look-alike of a quote, blank or backslash elsewhere on the command
    // line splits it differently: the argument must also be the one typed
    // at that place.
    const wchar_t* typed = wide_argument(index);
    return typed != nullptr && shared_win32::FitsAnsiCodePage(typed) && to_wide(argument) == typed;
}

void open_console_input() {
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    console_input =
        CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inheritable, OPEN_EXISTING, 0, nullptr);
}

void close_console_input() {
    if (console_input != INVALID_HANDLE_VALUE) {
        CloseHandle(console_input);
        console_input = INVALID_HANDLE_VALUE;
    }
}

namespace {

// A key that only changes what other keys do gives no key of its own, as on
// a terminal, where it sends nothing.
bool is_modifier(WORD virtual_key) {
    switch (virtual_key) {
        case VK_SHIFT:
        case VK_CONTROL:
        case VK_MENU:
        case VK_LWIN:
        case VK_RWIN:
        case VK_CAPITAL:
        case VK_NUMLOCK:
        case VK_SCROLL:
            return true;
        default:
            return false;
    }
}

bool is_key_down(const INPUT_RECORD& record) {
    return record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown &&
           !is_modifier(record.Event.KeyEvent.wVirtualKeyCode);
}

// The first byte of the key's character in UTF-8, 0 for a key that gives
// none (an arrow, a function key).
int first_byte(const KEY_EVENT_RECORD& key, wchar_t low_surrogate) {
    const wchar_t character[2] = {key.uChar.UnicodeChar, low_surrogate};
    char bytes[4] = {};
    const int length = low_surrogate != 0 ? 2 : 1;
    if (character[0] == 0 || WideCharToMultiByte(CP_UTF8, 0, character, length, bytes, sizeof bytes,
                                                 nullptr, nullptr) <= 0) {
        return 0;
    }
    return static_cast<unsigned char>(bytes[0]);
}

// Takes from the console input what else belongs to the key just read (its
// release, the second half of a character outside the basic plane), so
// that nothing of it is left for the next reader; the next key pressed
// stays queued.
wchar_t take_rest_of_key(const KEY_EVENT_RECORD& key) {
    const wchar_t first = key.uChar.UnicodeChar;
    const bool needs_low_surrogate = first >= 0xD800 && first < 0xDC00;
    wchar_t low_surrogate = 0;
    for (;;) {
        INPUT_RECORD next;
        DWORD count = 0;
        if (!PeekConsoleInputW(console_input, &next, 1, &count) || count != 1) {
            return low_surrogate;
        }
        if (is_key_down(next)) {
            const wchar_t character = next.Event.KeyEvent.uChar.UnicodeChar;
            if (!needs_low_surrogate || low_surrogate != 0 || character < 0xDC00 ||
                character >= 0xE000) {
                return low_surrogate;
            }
            low_surrogate = character;
        }
        ReadConsoleInputW(console_input, &next, 1, &count);
    }
}

}  // namespace

int wait_key() {
    DWORD old_mode = 0;
    if (console_input == INVALID_HANDLE_VALUE || !GetConsoleMode(console_input, &old_mode)) {
        return -1;
    }
    // Mode 0: no echo, no line editing, and Ctrl+C is a key like any other.
    SetConsoleMode(console_input, 0);
    // Any key pressed ends the pause, one that gives no character (an
    // arrow, F1) too; releases, mouse and focus events do not.
    int key = -1;
    for (;;) {
        INPUT_RECORD record;
        DWORD count = 0;
        if (!ReadConsoleInputW(console_input, &record, 1, &count) || count != 1) {
            break;
        }
        if (is_key_down(record)) {
            key = first_byte(record.Event.KeyEvent, take_rest_of_key(record.Event.KeyEvent));
            break;
        }
    }
    SetConsoleMode(console_input, old_mode);
    return key;
}

void open_standard_output() {
    DWORD mode = 0;
    stdout_on_console = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
    std::setvbuf(stdout, nullptr, _IOFBF, redirected_buffer_size);
}

bool write_standard_output(const char* text) {
    if (stdout_on_console) {
        return write_console(text);
    }
    std::fputs(text, stdout);
    return std::ferror(stdout) == 0;
}

void flush_standard_output() {
    std::fflush(stdout);
}

int open_input_file(const char* name) {
    const int file = _open(name, _O_RDONLY | _O_BINARY);
    // A device name (NUL, AUX, COM1, with any extension and in any folder)
    // opens the device, and a pipe may never end: neither is a PDF file.
    if (file >= 0 &&
        GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(file))) != FILE_TYPE_DISK) {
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
    // Each write is a system call into Windows (under Wine a round trip to
    // its server): 1 MiB pieces make a quarter of the writes of Linux's
    // 256 KiB. Under Wine the two measured the same; 4 and 8 MiB were slower.
    return 1024 * 1024;
}

std::int64_t stored_size(int file) {
    return static_cast<std::int64_t>(_filelengthi64(file));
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
    struct _stati64 info;
    if (_fstati64(file, &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG) {
        return -1;
    }
    return static_cast<std::int64_t>(info.st_size);
}

namespace {

// Views of 8 MiB take little of a 32-bit address space and, under Wine, cost
// less than reading the same bytes into a buffer.
constexpr std::size_t view_stride = 8 * 1024 * 1024;

// The view that the guard watches: a fault inside it is the input's file
// cut short under it, or a page that could not be read in.
const unsigned char* volatile guarded_start = nullptr;
volatile std::size_t guarded_length = 0;

jmp_buf view_fault_exit;
volatile LONG guarding_views = 0;

// A view whose bytes cannot be brought in (an I/O error on a network file;
// under Wine, a file cut short from the Unix side) faults on access. The
// handler runs on the faulting thread's own stack, below the frame of
// run_guarding_views that set the jump, so the longjmp unwinds only the scan
// (which holds nothing to undo) and the handler's own frames.
LONG CALLBACK leave_on_view_fault(EXCEPTION_POINTERS* pointers) {
    const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
    const bool paging_fault = record->ExceptionCode == EXCEPTION_IN_PAGE_ERROR ||
                              record->ExceptionCode == EXCEPTION_ACCESS_VIOLATION;
    const unsigned char* start = guarded_start;
    if (guarding_views == 0 || !paging_fault || record->NumberParameters < 2 || start == nullptr) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    const unsigned char* address =
        reinterpret_cast<const unsigned char*>(record->ExceptionInformation[1]);
    if (address < start || address >= start + guarded_length) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    longjmp(view_fault_exit, 1);
}

}  // namespace

std::size_t input_view_stride() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return view_stride % info.dwAllocationGranularity == 0 ? view_stride : 0;
}

bool map_view(int file, std::int64_t offset, std::size_t size, MappedView& view) {
    // A mapping object for each view, closed at once: the view holds what
    // it needs of it.
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(file));
    const HANDLE mapping = CreateFileMappingW(handle, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping == nullptr) {
        return false;
    }
    const std::uint64_t start = static_cast<std::uint64_t>(offset);
    void* mapped = MapViewOfFile(mapping, FILE_MAP_READ, static_cast<DWORD>(start >> 32),
                                 static_cast<DWORD>(start), size);
    CloseHandle(mapping);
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

void guard_view(const MappedView& view) {
    guarded_start = nullptr;
    guarded_length = view.length;
    guarded_start = static_cast<const unsigned char*>(view.base);
}

bool seek_file(int file, std::int64_t offset) {
    return _lseeki64(file, offset, SEEK_SET) == offset;
}

bool run_guarding_views(void (*body)(void*), void* context) {
    void* handler = AddVectoredExceptionHandler(1, leave_on_view_fault);
    if (setjmp(view_fault_exit) != 0) {
        guarding_views = 0;
        RemoveVectoredExceptionHandler(handler);
        return false;
    }
    guarding_views = 1;
    body(context);
    guarding_views = 0;
    RemoveVectoredExceptionHandler(handler);
    return true;
}

}  // namespace ixd
