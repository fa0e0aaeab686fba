/*
 * Hands each libFuzzer input to the extractor check, which aborts on any disagreement.
 */
#include <cstddef>
#include <cstdint>

#include "extractor_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ixd::fuzz::check_extractor(data, size);
    return 0;
}
