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
    Utf32Le = 4,
    Utf32Be = 5,
};

// A character outside ASCII, in UTF-16 or UTF-32, stands for as this byte:
// text that is neither white space, a sign, a digit nor a line end, as each
// byte of the same character in UTF-8 is.
constexpr char OtherCharacter = '\x80';

struct Mark {
    unsigned char bytes[4];
    std::size_t size;
    Encoding encoding;
};

// The UTF-32 LE mark begins with the UTF-16 LE one: the longest mark that the
// first bytes hold is theirs.
constexpr Mark Marks[] = {
    {{0xEF, 0xBB, 0xBF, 0}, 3, Bytes}, {{0xFF, 0xFE, 0, 0}, 4, Utf32Le},
    {{0xFF, 0xFE, 0, 0}, 2, Utf16Le},  {{0xFE, 0xFF, 0, 0}, 2, Utf16Be},
    {{0, 0, 0xFE, 0xFF}, 4, Utf32Be},
};

std::size_t UnitSize(int encoding) {
    switch (encoding) {
        case Utf16Le:
        case Utf16Be:
            return 2;
        case Utf32Le:
        case Utf32Be:
            return 4;
        default:
            return 1;
    }
}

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

// A byte of text read byte for byte (without a mark, or after the UTF-8
// one). A NUL byte is no character of it: UTF-16 text written without a
// mark ("7" CR LF as 37 00 0D 00 0A 00), such text appended to a file begun
// in ANSI, and a tail padded with zeros read as the characters they hold.
void ScanTextByte(ResultScan& scan, unsigned char byte) {
    if (byte != 0) {
        ScanTextChar(scan, static_cast<char>(byte));
    }
}

// The held unit of UTF-16 or UTF-32, as the character it stands for.
void ScanHeldUnit(ResultScan& scan) {
    const bool little = scan.encoding == Utf16Le || scan.encoding == Utf32Le;
    std::uint32_t unit = 0;
    for (std::size_t i = 0; i < scan.held_count; ++i) {
        const std::size_t at = little ? scan.held_count - 1 - i : i;
        unit = unit << 8 | scan.held[at];
    }
    scan.held_count = 0;
    // NUL is no character of the text in any encoding: a wide buffer padded
    // with zeros and written whole leaves them after the number.
    if (unit != 0) {
        ScanTextChar(scan, unit < 0x80 ? static_cast<char>(unit) : OtherCharacter);
    }
}

// The held bytes that turned out to be no mark, as the text they are.
void ScanHeldAsBytes(ResultScan& scan) {
    scan.encoding = Bytes;
    for (std::size_t i = 0; i < scan.held_count; ++i) {
        ScanTextByte(scan, scan.held[i]);
    }
    scan.held_count = 0;
}

// Whether the held bytes begin with the mark or, where they are fewer, begin it.
bool HeldMatches(const ResultScan& scan, const Mark& mark) {
    const std::size_t compared = scan.held_count < mark.size ? scan.held_count : mark.size;
    for (std::size_t i = 0; i < compared; ++i) {
        if (scan.held[i] != mark.bytes[i]) {
            return false;
        }
    }
    return true;
}

void ScanByte(ResultScan& scan, unsigned char byte);

// Settles the encoding from the held bytes: the longest whole mark they begin
// with sets it and is dropped, and the bytes after it are read in it; with
// none, they are text without a mark. Until `at_end` (no more bytes come), a
// longer mark that they begin may still come, and the bytes wait.
void SettleEncoding(ResultScan& scan, bool at_end) {
    const Mark* chosen = nullptr;
    for (const Mark& mark : Marks) {
        if (!HeldMatches(scan, mark)) {
            continue;
        }
        if (scan.held_count < mark.size) {
            if (!at_end) {
                return;
            }
            continue;
        }
        if (chosen == nullptr || mark.size > chosen->size) {
            chosen = &mark;
        }
    }
    if (chosen == nullptr) {
        ScanHeldAsBytes(scan);
        return;
    }
    unsigned char rest[sizeof scan.held];
    const std::size_t rest_count = scan.held_count - chosen->size;
    for (std::size_t i = 0; i < rest_count; ++i) {
        rest[i] = scan.held[chosen->size + i];
    }
    scan.encoding = chosen->encoding;
    scan.held_count = 0;
    for (std::size_t i = 0; i < rest_count; ++i) {
        ScanByte(scan, rest[i]);
    }
}

void ScanByte(ResultScan& scan, unsigned char byte) {
    if (scan.encoding == Bytes) {
        ScanTextByte(scan, byte);
        return;
    }
    scan.held[scan.held_count++] = byte;
    if (scan.encoding == Undecided) {
        SettleEncoding(scan, false);
    } else if (scan.held_count == UnitSize(scan.encoding)) {
        ScanHeldUnit(scan);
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
        // "\xEF\xBB" is two bytes of text; "\xFF\xFE\0" an empty UTF-16
        // text and half a character.
        SettleEncoding(end, true);
    }
    if (end.held_count > 0) {
        // Part of a UTF-16 or UTF-32 character at the end is a character,
        // not nothing.
        end.held_count = 0;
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
