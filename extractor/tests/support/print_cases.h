// Test inputs as text that a reader can see and copy: what a failing case
// prints in place of its raw bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ixd::testing {

// `bytes` as a C string literal, quotes included: printable ASCII as it
// is, a quote and a backslash escaped, \r \n and \t as such, any other
// byte as \xHH. A hex escape followed by a hex digit ends its literal
// ("\x01" "a"), so that the text reads back as the same bytes. At most
// `limit` bytes are shown; "..." after the closing quote says more follow.
std::string escaped(const unsigned char* bytes, std::size_t size, std::size_t limit = SIZE_MAX);
std::string escaped(const std::string& bytes, std::size_t limit = SIZE_MAX);

}  // namespace ixd::testing
