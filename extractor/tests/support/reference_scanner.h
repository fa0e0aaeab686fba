// The scanner written the plain way, one byte per step, as the reference
// that the block scanner must agree with byte for byte.
#pragma once

#include "scanner.h"

namespace ixd::testing {

ScanStatus reference_extract_images(ScanIo& io, ScanObserver& observer, ScanState& state);

}  // namespace ixd::testing
