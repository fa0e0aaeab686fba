// What the console and the files of the POSIX platform layer share.
#pragma once

#include <fcntl.h>

namespace ixd {

// Opens a directory only as a place: entering it so needs no permission to
// list it, and it can be neither read nor written.
#if defined(O_SEARCH)
constexpr int search_only = O_SEARCH;
#elif defined(O_PATH)
constexpr int search_only = O_PATH;
#else
constexpr int search_only = O_RDONLY;
#endif

}  // namespace ixd
