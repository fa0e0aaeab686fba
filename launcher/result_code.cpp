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
        const char c = bytes[i];
        if (c == '\n') {
            EndLine(scan);
            continue;
        }
        if (!IsWhiteSpace(c)) {
            scan.line_has_text = true;
        }
        if (scan.line_phase != PastNumber) {
            ScanNumberChar(scan, c);
        }
    }
}

int FinishResultScan(const ResultScan& scan) {
    return ToSignedCode(scan.line_has_text ? LineValue(scan) : scan.last_value);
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
