#include "replay_targets.h"

#include <cstring>

#include "extractor_check.h"

namespace ixd::fuzz {

CheckFunction find_check(const char* name) {
    if (std::strcmp(name, "extractor") == 0) {
        return check_extractor;
    }
    return nullptr;
}

}  // namespace ixd::fuzz
