// The pause on Windows: one key read as input records from the console
// input, with the console's mode set to 0 for the read and a console control
// handler that puts the mode back should an event end ixd meanwhile.
#include <windows.h>

#include <atomic>

#include "console.h"

namespace ixd {

namespace {

HANDLE console_input = INVALID_HANDLE_VALUE;

}  // namespace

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

// Puts back the whole mode the pause found, `found`, only while the console
// shows exactly the mode it set, `set`. Another program may pause on the
// same console meanwhile (a second ixd started with "start /b"): it finds
// the pause's mode and sets nothing. When anything changed meanwhile (the
// other pause put its mode back, another program set its own), the pause
// writes nothing.
void put_mode_back(DWORD found, DWORD set) {
    DWORD now = 0;
    if (found != set && GetConsoleMode(console_input, &now) && now == set) {
        SetConsoleMode(console_input, found);
    }
}

// The modes of the pause in progress, for the console control handler,
// which the system calls on a thread of its own.
std::atomic<DWORD> guarded_mode_found{0};
std::atomic<DWORD> guarded_mode_set{0};

// Ctrl+Break, the console window closing, or a Ctrl+C event sent by another
// program (mode 0 makes only the key Ctrl+C a key) ends ixd by the default
// handling of that event; the console gets its mode back first, by the same
// rule as at the end of the pause.
BOOL WINAPI put_mode_back_before_ending(DWORD) {
    put_mode_back(guarded_mode_found.load(), guarded_mode_set.load());
    return FALSE;
}

// Sets mode 0 on a console that shows `found` and returns the mode set, as
// the console reports it; `found` when nothing was set.
DWORD set_pause_mode(DWORD found) {
    DWORD set = found;
    if (found != 0 && SetConsoleMode(console_input, 0) && !GetConsoleMode(console_input, &set)) {
        set = 0;
    }
    return set;
}

}  // namespace

int wait_key() {
    DWORD mode_found = 0;
    if (console_input == INVALID_HANDLE_VALUE || !GetConsoleMode(console_input, &mode_found)) {
        return -1;
    }
    // The handler goes in before the mode is set, so that no moment of the
    // pause is unguarded, and with the modes it needs stored first: until
    // the console reports the mode set, that is taken to be 0, the mode
    // asked for. Should the console refuse it, the console still shows the
    // mode found, and the handler writes nothing.
    guarded_mode_found.store(mode_found);
    guarded_mode_set.store(0);
    const bool guarded = SetConsoleCtrlHandler(put_mode_back_before_ending, TRUE) != FALSE;
    // Mode 0: no echo, no line editing, and Ctrl+C is a key like any other.
    // Input records are read whatever the mode, so a pause that finds
    // another's mode 0 in force waits for any key all the same. The mode set
    // is taken as the console reports it.
    const DWORD mode_set = set_pause_mode(mode_found);
    guarded_mode_set.store(mode_set);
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
    // The mode goes back before the handler goes: an event in between finds
    // the mode found in force, and the handler writes nothing. Should the
    // handler run meanwhile, both write the same mode.
    put_mode_back(mode_found, mode_set);
    if (guarded) {
        SetConsoleCtrlHandler(put_mode_back_before_ending, FALSE);
    }
    return key;
}

}  // namespace ixd
