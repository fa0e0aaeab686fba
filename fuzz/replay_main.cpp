// Replays fuzz inputs through a target's check without libFuzzer, so every
// build runs the seed corpus and the kept reproducers:
//   fuzz_replay TARGET FILE_OR_DIRECTORY...
// A check aborts on a finding; the exit code is 1 when nothing was replayed.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "replay_targets.h"

namespace {

namespace fs = std::filesystem;

bool replay_file(ixd::fuzz::CheckFunction check, const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "cannot read %s\n", path.string().c_str());
        return false;
    }
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)),
                                  std::istreambuf_iterator<char>());
    check(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: fuzz_replay TARGET FILE_OR_DIRECTORY...\n");
        return 2;
    }
    const ixd::fuzz::CheckFunction check = ixd::fuzz::find_check(argv[1]);
    if (check == nullptr) {
        std::fprintf(stderr, "unknown target %s\n", argv[1]);
        return 2;
    }
    int replayed = 0;
    bool ok = true;
    for (int i = 2; i < argc; ++i) {
        std::vector<fs::path> files;
        std::error_code error;
        if (fs::is_directory(argv[i], error)) {
            for (const auto& entry : fs::directory_iterator(argv[i], error)) {
                if (entry.is_regular_file(error)) {
                    files.push_back(entry.path());
                }
            }
            std::sort(files.begin(), files.end());
        } else {
            files.emplace_back(argv[i]);
        }
        for (const fs::path& path : files) {
            ok = replay_file(check, path) && ok;
            ++replayed;
        }
    }
    std::printf("%s: %d inputs replayed\n", argv[1], replayed);
    return ok && replayed > 0 ? 0 : 1;
}
