#include "scan_harness.h"

#include <algorithm>
#include <cstring>

namespace ixd::testing {

InputViews MemoryScanIo::input_views() {
    if (faults.view_size == 0) {
        return InputViews{};
    }
    const std::size_t size = faults.input.size() - std::min(faults.grown_by, faults.input.size());
    return InputViews{static_cast<std::int64_t>(size), faults.view_size};
}

const unsigned char* MemoryScanIo::view_input(std::int64_t offset, std::size_t size) {
    const std::size_t start = static_cast<std::size_t>(offset);
    if (start + size > faults.input.size() ||
        (faults.fail_read_at >= 0 &&
         offset + static_cast<std::int64_t>(size) > faults.fail_read_at)) {
        return nullptr;
    }
    view.reset(new unsigned char[size]);
    std::memcpy(view.get(), faults.input.data() + start, size);
    input_pos = start + size;
    return view.get();
}

std::int64_t MemoryScanIo::read_input(unsigned char* buffer, std::size_t capacity) {
    view.reset();
    const std::string& input = faults.input;
    if (faults.fail_read_at >= 0 && input_pos >= static_cast<std::size_t>(faults.fail_read_at)) {
        return -1;
    }
    std::size_t n = std::min({capacity, faults.max_read, input.size() - input_pos});
    if (faults.fail_read_at >= 0) {
        n = std::min(n, static_cast<std::size_t>(faults.fail_read_at) - input_pos);
    }
    std::memcpy(buffer, input.data() + input_pos, n);
    input_pos += n;
    return static_cast<std::int64_t>(n);
}

bool MemoryScanIo::create_image(const char* name) {
    if (creates++ == faults.fail_create_of) {
        return false;
    }
    open_name = name;
    files[open_name].clear();
    image_open = true;
    return true;
}

std::size_t MemoryScanIo::write_image(const unsigned char* bytes, std::size_t count) {
    std::size_t n = count;
    if (faults.write_capacity >= 0) {
        n = std::min(n, static_cast<std::size_t>(faults.write_capacity - stored));
    }
    files[open_name].append(reinterpret_cast<const char*>(bytes), n);
    stored += static_cast<std::int64_t>(n);
    return n;
}

bool MemoryScanIo::close_image() {
    image_open = false;
    return !faults.fail_close;
}

ScanOutcome run_scan(const ScanCase& scan_case, Scanner scanner) {
    ScanOutcome outcome(scan_case);
    Options options;
    options.mode = Mode::extract;
    options.input_name = "input.pdf";
    options.noask = scan_case.noask;
    ScanDialogue dialogue(outcome.console, options);
    outcome.console.print(scan_start);
    outcome.status = scanner(outcome.io, dialogue, outcome.state);
    if (outcome.status != ScanStatus::done) {
        outcome.exit_code = finish_scan(outcome.console, options, outcome.status, outcome.state);
    }
    return outcome;
}

namespace {

std::string describe_file_difference(const ScanOutcome& fast, const ScanOutcome& reference) {
    if (fast.io.files.size() != reference.io.files.size()) {
        return "file count: " + std::to_string(fast.io.files.size()) + " instead of " +
               std::to_string(reference.io.files.size());
    }
    for (const auto& [name, bytes] : reference.io.files) {
        const auto found = fast.io.files.find(name);
        if (found == fast.io.files.end()) {
            return name + " missing";
        }
        // Sizes only: whole files would swamp a failure message.
        if (found->second != bytes) {
            return name + " differs: " + std::to_string(found->second.size()) +
                   " bytes instead of " + std::to_string(bytes.size());
        }
    }
    return "";
}

std::string describe_state_difference(const ScanState& f, const ScanState& r) {
    const struct {
        bool same;
        const char* field;
    } fields[] = {
        // skip_count is left out: past the last front it hides nothing, and
        // while idle the fast scanner tries only the fronts that can matter.
        {f.dct_pending == r.dct_pending, "dct_pending"},
        {f.writing == r.writing, "writing"},
        {f.declared_length == r.declared_length, "declared_length"},
        {f.bytes_written == r.bytes_written, "bytes_written"},
        {f.bytes_read == r.bytes_read, "bytes_read"},
        {f.files_done == r.files_done, "files_done"},
        {std::strcmp(f.image_name, r.image_name) == 0, "image_name"},
    };
    for (const auto& field : fields) {
        if (!field.same) {
            return field.field;
        }
    }
    return "";
}

}  // namespace

std::string describe_difference(const ScanOutcome& fast, const ScanOutcome& reference) {
    if (fast.status != reference.status) {
        return "status";
    }
    if (fast.console.transcript != reference.console.transcript) {
        return "transcript";
    }
    const std::string files = describe_file_difference(fast, reference);
    if (!files.empty()) {
        return files;
    }
    if (fast.io.image_open != reference.io.image_open) {
        return "image left open";
    }
    switch (reference.status) {
        case ScanStatus::done:
            return describe_state_difference(fast.state, reference.state);
        case ScanStatus::read_failed:
            // The block scanner reads ahead of its window; what it has read
            // by the failure must still agree.
            return fast.state.bytes_read == reference.state.bytes_read ? "" : "bytes_read";
        case ScanStatus::create_failed:
        case ScanStatus::write_failed:
            // The run ends with exit code 3: what was printed and stored
            // counts, not how far ahead each scanner had read.
            if (fast.state.files_done != reference.state.files_done) {
                return "files_done";
            }
            return std::strcmp(fast.state.image_name, reference.state.image_name) == 0
                       ? ""
                       : "image_name";
    }
    return "";
}

}  // namespace ixd::testing
