// Text in the Windows ANSI code page, for the Windows layers of both
// programs: whether wide text survives the way to the "A" functions and
// back, and where a piece of narrow text may end without splitting a
// character.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cwchar>
#include <string>

namespace shared_win32 {

// Whether the text converts to the ANSI code page (CP_ACP) and back
// unchanged. Outside it a character would become a "best fit" look-alike or
// the default character ("?"); with the UTF-8 code page a lone surrogate
// would become U+FFFD. That code page takes neither WC_NO_BEST_FIT_CHARS nor
// a used-default flag, so there WC_ERR_INVALID_CHARS makes a lone surrogate
// fail the conversion instead.
inline bool FitsAnsiCodePage(const wchar_t* text) {
    const bool utf8 = GetACP() == CP_UTF8;
    const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    const int length = WideCharToMultiByte(CP_ACP, flags, text, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 0) {
        return false;
    }
    std::string narrow(static_cast<std::size_t>(length), '\0');
    BOOL used_default = FALSE;
    if (WideCharToMultiByte(CP_ACP, flags, text, -1, &narrow[0], length, nullptr,
                            utf8 ? nullptr : &used_default) != length ||
        used_default) {
        return false;
    }
    const int wide_length = MultiByteToWideChar(CP_ACP, 0, narrow.c_str(), -1, nullptr, 0);
    if (wide_length <= 0) {
        return false;
    }
    std::wstring back(static_cast<std::size_t>(wide_length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, narrow.c_str(), -1, &back[0], wide_length);
    return std::wcscmp(back.c_str(), text) == 0;
}

// The length of the longest piece at the start of the text, at most `limit`
// bytes and not past its zero, that ends between two characters of the code
// page: never between the lead and the trail byte of a double-byte
// character, nor inside a UTF-8 sequence. A trail byte may have a lead
// byte's or an ASCII character's value, so double-byte text is walked from
// the start of the piece, which is the start of a character. Only bytes that
// hold no whole character within the limit (no valid UTF-8) are cut at it.
inline std::size_t CharacterPieceLength(const char* text, std::size_t limit, UINT code_page) {
    std::size_t rest = 0;
    while (rest < limit && text[rest] != '\0') {
        ++rest;
    }
    if (rest < limit) {
        return rest;
    }
    std::size_t end = 0;
    if (code_page == CP_UTF8) {
        // Back from the limit to the byte that starts a character.
        end = limit;
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
            --end;
        }
    } else {
        while (end < limit) {
            const bool pair =
                IsDBCSLeadByteEx(code_page, static_cast<BYTE>(text[end])) && text[end + 1] != '\0';
            const std::size_t size = pair ? 2 : 1;
            if (end + size > limit) {
                break;
            }
            end += size;
        }
    }
    return end > 0 ? end : limit;
}

}  // namespace shared_win32
