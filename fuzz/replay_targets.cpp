/*
 * Maps a target name given to the replay program onto its check function. Each name is compared
 * exactly, and any other name yields nullptr.
 */
#include "replay_targets.h"

#include <cstring>

#include "extractor_check.h"
#include "launcher_check.h"

namespace ixd::fuzz {

CheckFunction find_check(const char* name) {
    if (std::strcmp(name, "extractor") == 0) {
        return check_extractor;
    }
    if (std::strcmp(name, "launcher") == 0) {
        return conwait::fuzz::check_launcher;
    }
    return nullptr;
}

}  // namespace ixd::fuzz
