// What the launcher's core tests share: files in the test's working
// directory (the build tree), one name per test; stand-ins for the system's
// regular-file check; exit statuses as the codes main returns; texts escaped
// for the rows of tables, in the launcher's and shared_win32's tests.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

namespace conwait {

// The text in quotes as a C literal writes it: printable ASCII as it stands,
// a quote and a backslash escaped, tab, CR and LF by name and every other
// byte as \xHH, so that a failing row shows its input, NULs and bytes
// past ASCII included.
inline std::string EscapedText(const std::string& text) {
    static const char digits[] = "0123456789abcdef";
    std::string escaped = "\"";
    for (char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            escaped += '\\';
            escaped += c;
        } else if (c == '\t') {
            escaped += "\\t";
        } else if (c == '\r') {
            escaped += "\\r";
        } else if (c == '\n') {
            escaped += "\\n";
        } else if (byte >= 0x20 && byte < 0x7f) {
            escaped += c;
        } else {
            escaped += "\\x";
            escaped += digits[byte >> 4];
            escaped += digits[byte & 15];
        }
    }
    return escaped + "\"";
}

inline std::string EscapedText(const char* text) {
    return text != nullptr ? EscapedText(std::string(text)) : "null";
}

// Wide text the same way, a character past ASCII as \uHHHH.
inline std::string EscapedText(const wchar_t* text) {
    if (text == nullptr) {
        return "null";
    }
    static const char digits[] = "0123456789abcdef";
    std::string escaped = "\"";
    for (const wchar_t* c = text; *c != L'\0'; ++c) {
        const auto unit = static_cast<std::uint32_t>(*c);
        if (unit < 0x80) {
            const std::string one = EscapedText(std::string(1, static_cast<char>(unit)));
            escaped += one.substr(1, one.size() - 2);
            continue;
        }
        escaped += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) {
            escaped += digits[(unit >> shift) & 15];
        }
    }
    return escaped + "\"";
}

// The signed code whose bits are the 32-bit exit status.
inline int CodeOf(std::uint32_t exit_status) {
    return static_cast<int>(exit_status);
}

inline std::string TestFileName(const char* purpose) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("conwait_") + info->name() + "_" + purpose;
    for (char& c : name) {
        if (c == '/') {
            c = '_';
        }
    }
    return name;
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    ASSERT_EQ(std::fclose(file), 0);
}

// The file's bytes; "<none>" when it cannot be opened.
inline std::string ReadFile(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return "<none>";
    }
    std::string bytes;
    char buffer[4096];
    std::size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        bytes.append(buffer, count);
    }
    std::fclose(file);
    return bytes;
}

// The way the C library sees the file system: only "no such file" means
// that nothing stands at the path.
inline bool NothingThere(const char* path) {
    errno = 0;
    std::FILE* file = std::fopen(path, "rb");
    if (file != nullptr) {
        std::fclose(file);
        return false;
    }
    return errno == ENOENT;
}

// The tests' files are all regular; the check itself is the system's.
inline bool AnyFileIsRegular(std::FILE*) {
    return true;
}

// What a device, pipe or folder at the result path looks like to the check.
inline bool NeverRegular(std::FILE*) {
    return false;
}

}  // namespace conwait
