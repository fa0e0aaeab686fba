#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include "platform.h"

// The arguments reach main as typed: "ixd *.pdf" names the file "*.pdf".
int _dowildcard = 0;

namespace ixd {

namespace {
HANDLE console_input = INVALID_HANDLE_VALUE;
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

std::int64_t stored_size(std::FILE* file) {
    return static_cast<std::int64_t>(_filelengthi64(_fileno(file)));
}

std::FILE* create_output_file(const char* name) {
    // A file that is new is created as such: truncating it, as "wb" does,
    // makes some file systems flush it at every close (about a tenth of the
    // run time under Wine on ext4).
    const int fd = _open(name, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd >= 0) {
        std::FILE* file = _fdopen(fd, "wb");
        if (file == nullptr) {
            _close(fd);
        }
        return file;
    }
    return std::fopen(name, "wb");
}

bool make_directory(const char* name) {
    return CreateDirectoryA(name, nullptr) != 0;
}

bool change_directory(const char* name) {
    return SetCurrentDirectoryA(name) != 0;
}

}  // namespace ixd
