#include "view_guard.h"

#include <csignal>
#include <cstddef>

namespace ixd {

namespace {

// Read by a fault handler at any moment: the start is cleared before the
// length changes and set after it, so that a handler sees either no view or
// a whole one.
const unsigned char* volatile guarded_start = nullptr;
volatile std::size_t guarded_length = 0;
volatile std::sig_atomic_t guarding = 0;

}  // namespace

void guard_view(const MappedView& view) {
    guarded_start = nullptr;
    guarded_length = view.length;
    guarded_start = static_cast<const unsigned char*>(view.base);
}

void set_guarding_views(bool on) {
    guarding = on ? 1 : 0;
}

bool inside_guarded_view(const void* address) {
    const unsigned char* start = guarded_start;
    const unsigned char* byte = static_cast<const unsigned char*>(address);
    return guarding != 0 && start != nullptr && byte >= start && byte < start + guarded_length;
}

}  // namespace ixd
