#include "result_code.h"

#include <cerrno>
#include <cstdio>

namespace conwait {

namespace {

// Where the number at the start of the current line stands.
enum LinePhase : int {
    BeforeNumber = 0,  // white space before the sign or the first digit
    AfterSign = 1,
    InDigits = 2,
    PastNumber = 3,  // a character that ends the number has been seen
};

// How the bytes after the start are read.
enum Encoding : int {
    Undecided = 0,  // the first bytes may still be a byte order mark
    Bytes = 1,      // no mark: each byte as it stands
    Utf16Le = 2,
    Utf16Be = 3,
};

// A character outside ASCII, in UTF-16, stands for as this byte: text that is
// neither white space, a sign, a digit nor a line end, as each byte of the
// same character in UTF-8 is.
constexpr char OtherCharacter = '\x80';

struct Mark {
    unsigned char bytes[3];
    std::size_t size;
    Encoding encoding;
};

constexpr Mark Marks[] = {
    {{0xEF, 0xBB, 0xBF}, 3, Bytes},
    {{0xFF, 0xFE, 0}, 2, Utf16Le},
    {{0xFE, 0xFF, 0}, 2, Utf16Be},
};

bool IsWhiteSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

std::uint32_t LineValue(const ResultScan& scan) {
    return scan.line_negative ? 0u - scan.line_value : scan.line_value;
}

void StartLine(ResultScan& scan) {
    scan.line_value = 0;
    scan.line_has_text = false;
    scan.line_negative = false;
    scan.line_phase = BeforeNumber;
}

void EndLine(ResultScan& scan) {
    if (scan.line_has_text) {
        scan.last_value = LineValue(scan);
    }
    StartLine(scan);
}

void ScanNumberChar(ResultScan& scan, char c) {
    const bool digit = IsDigit(c);
    if (digit && (scan.line_phase == BeforeNumber || scan.line_phase == AfterSign ||
                  scan.line_phase == InDigits)) {
        // Unsigned arithmetic wraps: the value is kept modulo 2^32.
        scan.line_value = scan.line_value * 10u + static_cast<std::uint32_t>(c - '0');
        scan.line_phase = InDigits;
    } else if (scan.line_phase == BeforeNumber && (c == '+' || c == '-')) {
        scan.line_negative = c == '-';
        scan.line_phase = AfterSign;
    } else if (scan.line_phase != BeforeNumber || !IsWhiteSpace(c)) {
        scan.line_phase = PastNumber;
    }
}

void ScanTextChar(ResultScan& scan, char c) {
    if (c == '\n') {
        EndLine(scan);
        return;
    }
    if (!IsWhiteSpace(c)) {
        scan.line_has_text = true;
    }
    if (scan.line_phase != PastNumber) {
        ScanNumberChar(scan, c);
    }
}

unsigned Unit(unsigned char high, unsigned char low) {
    return static_cast<unsigned>(high) << 8 | low;
}

void ScanUtf16Unit(ResultScan& scan, unsigned unit) {
    ScanTextChar(scan, unit < 0x80 ? static_cast<char>(unit) : OtherCharacter);
}

// The held bytes that turned out to be no mark, as the text they are.
void ScanHeldAsBytes(ResultScan& scan) {
    scan.encoding = Bytes;
    for (std::size_t i = 0; i < scan.held_count; ++i) {
        ScanTextChar(scan, static_cast<char>(scan.held[i]));
    }
    scan.held_count = 0;
}

// With one more byte held: a whole mark sets the encoding and is dropped; a
// mark's beginning waits for more; anything else is text without a mark.
void DecideEncoding(ResultScan& scan) {
    for (const Mark& mark : Marks) {
        const std::size_t compared = scan.held_count < mark.size ? scan.held_count : mark.size;
        bool same = true;
        for (std::size_t i = 0; i < compared; ++i) {
            same = same && scan.held[i] == mark.bytes[i];
        }
        if (!same) {
            continue;
        }
        if (scan.held_count == mark.size) {
            scan.encoding = mark.encoding;
            scan.held_count = 0;
        }
        return;
    }
    ScanHeldAsBytes(scan);
}

void ScanByte(ResultScan& scan, unsigned char byte) {
    switch (scan.encoding) {
        case Undecided:
            scan.held[scan.held_count++] = byte;
            DecideEncoding(scan);
            return;
        case Utf16Le:
        case Utf16Be:
            if (scan.held_count == 0) {
                scan.held[0] = byte;
                scan.held_count = 1;
                return;
            }
            scan.held_count = 0;
            ScanUtf16Unit(scan, scan.encoding == Utf16Le ? Unit(byte, scan.held[0])
                                                         : Unit(scan.held[0], byte));
            return;
        default:
            ScanTextChar(scan, static_cast<char>(byte));
    }
}

}  // namespace

int ToSignedCode(std::uint32_t value) {
    // Without relying on a narrowing cast.
    if (value <= 0x7fffffffu) {
        return static_cast<int>(value);
    }
    return -static_cast<int>(~value) - 1;
}

void ScanResultBytes(ResultScan& scan, const char* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        ScanByte(scan, static_cast<unsigned char>(bytes[i]));
    }
}

int FinishResultScan(const ResultScan& scan) {
    ResultScan end = scan;
    if (end.encoding == Undecided) {
        // Too short for a mark: "\xEF\xBB" is two bytes of text.
        ScanHeldAsBytes(end);
    } else if (end.held_count > 0) {
        // Half a UTF-16 character at the end is a character, not nothing.
        ScanTextChar(end, OtherCharacter);
    }
    return ToSignedCode(end.line_has_text ? LineValue(end) : end.last_value);
}

ResultFile ReadResultFile(const char* result_path, RegularFileCheck is_regular) {
    ResultFile result;
    // Binary reading: line ends are found here, and a CR before a LF is white
    // space; a Ctrl+Z byte does not end the text early.
    errno = 0;
    std::FILE* file = std::fopen(result_path, "rb");
    if (file == nullptr) {
        // A folder, or a file another process holds without sharing, fails
        // with another error than "no such file".
        const bool nothing_there = errno == ENOENT || errno == ENOTDIR;
        result.state = nothing_there ? ResultFileState::Missing : ResultFileState::Unreadable;
        return result;
    }
    if (!is_regular(file)) {
        std::fclose(file);
        result.state = ResultFileState::Unreadable;
        return result;
    }
    ResultScan scan;
    char buffer[4096];
    std::size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        ScanResultBytes(scan, buffer, count);
    }
    // The answer is the last line, so a read that stops early has not seen it.
    const bool read_error = std::ferror(file) != 0;
    std::fclose(file);
    if (read_error) {
        result.state = ResultFileState::Unreadable;
        return result;
    }
    result.state = ResultFileState::Read;
    result.code = FinishResultScan(scan);
    return result;
}

}  // namespace conwait
