// What the console and the files of the Windows platform layer share.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

namespace ixd {

// `text` in the ANSI code page, as UTF-16; empty when it cannot be
// converted.
inline std::wstring to_wide(const char* text) {
    const int length = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (length <= 0) {
        return std::wstring();
    }
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text, -1, &wide[0], length);
    wide.resize(static_cast<std::size_t>(length - 1));
    return wide;
}

}  // namespace ixd
