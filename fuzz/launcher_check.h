// Checks the launcher's portable core on arbitrary bytes against small
// models of its rules, and aborts on any difference or unsafe access.
#pragma once

#include <cstddef>
#include <cstdint>

namespace conwait::fuzz {

// The first three bytes choose how the rest is used:
//   byte 0: bits 0-1 how the registry read ended (0 key missing, 1 value
//           read, 2 value unusable, 3 value read); bit 2 fill the install
//           directory buffer past the input with 'x' rather than zeros
//   byte 1: piece size for the result scan, 0 for 256
//   byte 2: where the rest splits into TEMP and the temporary name
constexpr std::size_t launcher_header_size = 3;

void check_launcher(const std::uint8_t* data, std::size_t size);

}  // namespace conwait::fuzz
