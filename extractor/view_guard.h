// The guarded range: the pages of the one view whose faults, while the scan
// runs under the guard, mean that the input's file was cut short under it.
// Both systems' fault handlers (SIGBUS, and on Windows a vectored exception
// handler) ask it the same question.
#pragma once

#include "files.h"

namespace ixd {

// The view that run_guarding_views watches; an empty one for none.
void guard_view(const MappedView& view);

// Whether the guard is on; run_guarding_views sets it around its body.
void set_guarding_views(bool on);

// True while the guard is on and `address` lies in the pages of the view
// that guard_view named. Safe in a signal handler.
bool inside_guarded_view(const void* address);

}  // namespace ixd
