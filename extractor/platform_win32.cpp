#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <setjmp.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

#include "platform.h"

// The arguments reach main as typed: "ixd *.pdf" names the file "*.pdf".
int _dowildcard = 0;

namespace ixd {

namespace {

HANDLE console_input = INVALID_HANDLE_VALUE;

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

// True when `wide` converts to the ANSI code page and back unchanged: no
// character was replaced by a "best fit" look-alike or a default character.
bool survives_ansi_code_page(const wchar_t* wide) {
    const UINT code_page = GetACP();
    const DWORD flags = code_page == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
    const int narrow_size =
        WideCharToMultiByte(code_page, flags, wide, -1, nullptr, 0, nullptr, nullptr);
    if (narrow_size <= 0) {
        return false;
    }
    std::string narrow(static_cast<std::size_t>(narrow_size), '\0');
    WideCharToMultiByte(code_page, flags, wide, -1, &narrow[0], narrow_size, nullptr, nullptr);
    std::wstring back(std::wcslen(wide) + 1, L'\0');
    const int back_size = MultiByteToWideChar(code_page, 0, narrow.c_str(), -1, &back[0],
                                              static_cast<int>(back.size()));
    return back_size > 0 && std::wcscmp(back.c_str(), wide) == 0;
}

}  // namespace

void prepare_process() {}

bool arguments_are_exact() {
    const wchar_t* command_line = GetCommandLineW();
    return command_line != nullptr && survives_ansi_code_page(command_line);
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

int wait_key() {
    DWORD old_mode = 0;
    if (console_input == INVALID_HANDLE_VALUE || !GetConsoleMode(console_input, &old_mode)) {
        return -1;
    }
    SetConsoleMode(console_input, 0);
    char key = 0;
    DWORD count = 0;
    const BOOL ok = ReadConsoleA(console_input, &key, 1, &count, nullptr);
    SetConsoleMode(console_input, old_mode);
    return ok && count == 1 ? static_cast<unsigned char>(key) : -1;
}

bool stdout_is_console() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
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
        // Whole lines or whole UTF-8 sequences per piece: a piece ends
        // before a byte that starts a character.
        const char* end = p;
        while (*end != '\0' && end - p < console_chunk) {
            ++end;
        }
        while (*end != '\0' && end > p && (static_cast<unsigned char>(*end) & 0xC0) == 0x80) {
            --end;
        }
        if (end == p) {
            end = p + console_chunk;
        }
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

int open_input_file(const char* name) {
    return _open(name, _O_RDONLY | _O_BINARY);
}

std::int64_t read_file(int file, unsigned char* buffer, std::size_t capacity) {
    const unsigned int request =
        capacity > 0x40000000u ? 0x40000000u : static_cast<unsigned>(capacity);
    return _read(file, buffer, request);
}

int create_new_file(const char* name) {
    // A create that fails when the name exists: never a file or link that
    // someone put there. It also spares some file systems the flush that a
    // truncating open causes at every close.
    return _open(name, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
}

bool write_file(int file, const unsigned char* bytes, std::size_t count) {
    while (count > 0) {
        const unsigned int request =
            count > 0x40000000u ? 0x40000000u : static_cast<unsigned>(count);
        const int written = _write(file, bytes, request);
        if (written <= 0) {
            return false;
        }
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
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
    return SetCurrentDirectoryA(name) != 0;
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

HANDLE file_mapping = nullptr;
const unsigned char* view_base = nullptr;
std::size_t view_length = 0;

jmp_buf view_fault_exit;
volatile LONG guarding_views = 0;

// A view whose bytes cannot be brought in (an I/O error on a network file;
// under Wine, a file cut short from the Unix side) faults on access.
LONG CALLBACK leave_on_view_fault(EXCEPTION_POINTERS* pointers) {
    const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
    const bool paging_fault = record->ExceptionCode == EXCEPTION_IN_PAGE_ERROR ||
                              record->ExceptionCode == EXCEPTION_ACCESS_VIOLATION;
    if (guarding_views == 0 || !paging_fault || record->NumberParameters < 2 ||
        view_base == nullptr) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    const unsigned char* address =
        reinterpret_cast<const unsigned char*>(record->ExceptionInformation[1]);
    if (address < view_base || address >= view_base + view_length) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    longjmp(view_fault_exit, 1);
}

}  // namespace

std::size_t input_view_size() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return view_stride % info.dwAllocationGranularity == 0 ? view_stride : 0;
}

const unsigned char* map_view(int file, std::int64_t offset, std::size_t size) {
    if (file_mapping == nullptr) {
        const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(file));
        file_mapping = CreateFileMappingW(handle, nullptr, PAGE_READONLY, 0, 0, nullptr);
        if (file_mapping == nullptr) {
            return nullptr;
        }
    }
    const std::uint64_t start = static_cast<std::uint64_t>(offset);
    void* view = MapViewOfFile(file_mapping, FILE_MAP_READ, static_cast<DWORD>(start >> 32),
                               static_cast<DWORD>(start), size);
    if (view == nullptr) {
        return nullptr;
    }
    if (view_base != nullptr) {
        UnmapViewOfFile(view_base);
    }
    view_base = static_cast<const unsigned char*>(view);
    view_length = size;
    return view_base;
}

void unmap_view() {
    if (view_base != nullptr) {
        UnmapViewOfFile(view_base);
        view_base = nullptr;
        view_length = 0;
    }
    if (file_mapping != nullptr) {
        CloseHandle(file_mapping);
        file_mapping = nullptr;
    }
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
