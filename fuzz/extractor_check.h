// Runs the block scanner and the one-byte reference scanner on the same
// in-memory input and aborts when they disagree in any observable way.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ixd::fuzz {

// The first four bytes choose how the scan is run, the rest is the input:
//   byte 0: bit 0 noask; bit 1 repeat the input past the first progress
//           line (only for one input in 32, by its hash); bits 2-4 a fault
//           to inject (see extractor_check.cpp); bits 5-7 the stride of
//           views onto the input, 0 for reads only (see the same)
//   bytes 1-2: the most bytes one read returns, little endian; 0 no limit
//   byte 3: the fault's parameter
constexpr std::size_t extractor_header_size = 4;

void check_extractor(const std::uint8_t* data, std::size_t size);

}  // namespace ixd::fuzz
