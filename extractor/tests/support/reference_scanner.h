// The scanner written the plain way, one byte per step, as the reference
// that the program's scanner must agree with byte for byte. It shares no
// code with it beyond the keyword table and its matcher: it reads the case's
// bytes itself, and names, opens, closes and counts images its own way.
#pragma once

#include "scan_harness.h"
#include "scanner.h"

namespace ixd::testing {

// A read error, or a cut, at offset N of the case stops the reference after
// it has read N bytes; the views and the read sizes of the case are the
// program's business and do not change what it sees.
ScanStatus reference_extract_images(const ScanCase& scan_case, ImageFiles& images,
                                    ScanObserver& observer, ScanState& state);

}  // namespace ixd::testing
