// The process on Windows and its standard output: the arguments as typed,
// and standard output, which shows any text on a console. Both are about
// the ANSI code page: an argument outside it is refused, text outside it
// goes to a console as UTF-16.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "code_page.h"
#include "console.h"
#include "platform_win32.h"

// The arguments reach main as typed: "ixd *.pdf" names the file "*.pdf".
int _dowildcard = 0;

// The C runtime's own splitter of the wide command line, the twin of the one
// that made argv, so that argument i of each is the same argument.
struct RuntimeStartInfo {
    int new_mode;
};
extern "C" int __cdecl __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** environment,
                                      int expand_wildcards, RuntimeStartInfo* start_info);

namespace ixd {

namespace {

bool stdout_on_console = false;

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
// The wide form of argument `index` as the C runtime splits the command
// line, or null when there is no such argument.
const wchar_t* wide_argument(int index) {
    static bool split = false;
    static int count = 0;
    static wchar_t** arguments = nullptr;
    if (!split) {
        split = true;
        wchar_t** environment = nullptr;
        RuntimeStartInfo start_info = {0};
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

void open_standard_output() {
    DWORD mode = 0;
    stdout_on_console = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
    std::setvbuf(stdout, nullptr, _IOFBF, output_buffer_size);
}

bool write_standard_output(const char* text) {
    if (stdout_on_console) {
        return write_console(text);
    }
    std::fputs(text, stdout);
    return std::ferror(stdout) == 0;
}

}  // namespace ixd
