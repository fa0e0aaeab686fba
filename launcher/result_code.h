// The result file: the number at the start of its last line that holds
// anything but white space, read as atoi reads it, kept modulo 2^32.
#pragma once

#include <cstddef>
#include <cstdint>

namespace conwait {

// The state of a scan over the result file's bytes, fed in pieces of any size.
struct ResultScan {
    std::uint32_t line_value = 0;  // kept modulo 2^32
    bool line_has_text = false;
    bool line_negative = false;
    int line_phase = 0;
    std::uint32_t last_value = 0;
};

void ScanResultBytes(ResultScan& scan, const char* bytes, std::size_t count);

// The code of the bytes scanned; after a read error the unfinished line is
// dropped and the last complete one counts.
int FinishResultScan(const ResultScan& scan, bool read_error);

// 0 when the file is missing, empty or holds no number.
int ReadResultCode(const char* result_path);

}  // namespace conwait
