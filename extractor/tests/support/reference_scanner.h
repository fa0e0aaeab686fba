// The scanner written the plain way from its rule, one byte per step, as the
// reference that the program's scanner must agree with byte for byte. It
// calls nothing of the program's: its keywords, its matcher, its length
// reader, its window and its progress interval are its own, it reads the
// case's bytes itself, and it names, opens, closes and counts images its own
// way. It shares with the program only the types through which both report:
// ScanState, ScanStatus, ImageFiles and ScanObserver.
#pragma once

#include <cstdint>
#include <string>

#include "scan_harness.h"
#include "scanner.h"

namespace ixd::testing {

// A read error, or a cut, at offset N of the case stops the reference after
// it has read N bytes; the views and the read sizes of the case are the
// program's business and do not change what it sees.
ScanStatus reference_extract_images(const ScanCase& scan_case, ImageFiles& images,
                                    ScanObserver& observer, ScanState& state);

// The reference's keywords, in their matching order, for tests that build
// inputs from them.
constexpr int reference_keyword_count = 9;
std::string reference_keyword(int index);

// The reference's reading of the number after /Length: the first run of
// digits in the 20-byte window from `start` on.
std::int64_t reference_read_length(const unsigned char* window, int start);

}  // namespace ixd::testing
