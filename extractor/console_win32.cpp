// The console on Windows: the arguments as typed, the pause on the console
// input, and standard output, which shows any text on a console.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>

#include "code_page.h"
#include "platform.h"
#include "platform_win32.h"

// The arguments reach main as typed: "ixd *.pdf" names the file "*.pdf".
int _dowildcard = 0;

// The C runtime's own splitter of the wide command line, the twin of the one
// that made argv, so that argument i of each is the same argument.
struct runtime_start_info {
    int new_mode;
};
extern "C" int __cdecl __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** environment,
                                      int expand_wildcards, runtime_start_info* start_info);

namespace ixd {

namespace {

HANDLE console_input = INVALID_HANDLE_VALUE;
bool stdout_on_console = false;

// The console input's mode as the pause found it and the mode it set, as
// the console reports it, while the pause's mode may be in force. Another
// program may pause on the same console meanwhile (a second ixd started
// with "start /b"): it finds the pause's mode and sets nothing. A pause
// puts back the whole mode it found only while the console shows exactly
// the mode it set: when anything changed meanwhile (the other pause put its
// mode back, another program set its own), the pause writes nothing.
DWORD mode_found = 0;
DWORD mode_set = 0;
volatile LONG pause_holds_console = 0;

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

void put_console_back() {
    if (InterlockedExchange(&pause_holds_console, 0) == 0) {
        return;
    }
    DWORD now = 0;
    if (mode_found != mode_set && GetConsoleMode(console_input, &now) && now == mode_set) {
        SetConsoleMode(console_input, mode_found);
    }
}

int wait_key() {
    if (console_input == INVALID_HANDLE_VALUE || !GetConsoleMode(console_input, &mode_found)) {
        return -1;
    }
    // Mode 0: no echo, no line editing, and Ctrl+C is a key like any other.
    // Input records are read whatever the mode, so a pause that finds
    // another's mode 0 in force waits for any key all the same.
    mode_set = mode_found;
    if (mode_found != 0 && SetConsoleMode(console_input, 0) &&
        !GetConsoleMode(console_input, &mode_set)) {
        mode_set = 0;
    }
    pause_holds_console = 1;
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
    put_console_back();
    return key;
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

void flush_standard_output() {
    std::fflush(stdout);
}

}  // namespace ixd
