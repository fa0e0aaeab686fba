// The fuzz targets' check functions, by name, for the replay program.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ixd::fuzz {

using CheckFunction = void (*)(const std::uint8_t* data, std::size_t size);

// nullptr for an unknown name.
CheckFunction find_check(const char* name);

}  // namespace ixd::fuzz
