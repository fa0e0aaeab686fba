// The result file: the number at the start of its last line that holds
// anything but white space, read as atoi reads it, kept modulo 2^32. A file
// that begins with a byte order mark (UTF-8, UTF-16 LE or BE, UTF-32 LE or
// BE) is read as the same text without one; a NUL character is no character
// of the text, whatever its encoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace conwait {

// The same 32 bits as the signed value that main returns: the process exit
// status is then exactly these bits.
int ToSignedCode(std::uint32_t value);

// The state of a scan over the result file's bytes, fed in pieces of any size.
struct ResultScan {
    std::uint32_t line_value = 0;  // kept modulo 2^32
    bool line_has_text = false;
    bool line_negative = false;
    int line_phase = 0;
    std::uint32_t last_value = 0;
    int encoding = 0;            // undecided until the first bytes rule a mark in or out
    unsigned char held[4] = {};  // bytes of a possible mark, or part of a character
    std::size_t held_count = 0;
};

void ScanResultBytes(ResultScan& scan, const char* bytes, std::size_t count);

// The code of the bytes scanned: 0 when no line holds a number.
int FinishResultScan(const ResultScan& scan);

enum class ResultFileState {
    Missing,     // nothing stands at the result path
    Unreadable,  // what stands there cannot be opened, is no regular file, or a read failed
    Read,        // read to its end: the code counts
};

struct ResultFile {
    ResultFileState state = ResultFileState::Missing;
    int code = 0;
};

// Whether an open stream is a regular file on disk. A device, pipe or FIFO
// (reached through a link, say) could give bytes without end or none at all.
using RegularFileCheck = bool (*)(std::FILE* file);

// Reads the code from the file at the path, and only from a regular file.
ResultFile ReadResultFile(const char* result_path, RegularFileCheck is_regular);

}  // namespace conwait
