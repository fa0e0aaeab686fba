/*
 * Hands each libFuzzer input to the launcher check, which aborts on any mismatch.
 */
#include <cstddef>
#include <cstdint>

#include "launcher_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    conwait::fuzz::check_launcher(data, size);
    return 0;
}
