/*
 * Stands in for the program's input file and image files with memory, injecting the faults that a
 * ScanCase names, and compares two scanners' runs of one case. MemoryInput serves the case's bytes
 * through bounded reads and freshly copied views, while MemoryImages keeps each image in a map and
 * counts creates and stored bytes against the fault limits. run_scan drives a scanner through a
 * ScanDialogue that prints into a MemoryConsole. describe_difference then checks status,
 * transcript, files and an open image before it looks at the state.
 */
#include "scan_harness.h"

#include <algorithm>
#include <cstring>

namespace ixd::testing {

namespace {

// What a fault keeps the scanner from seeing past the page of a cut: bytes
// that would make every kind of mistake show, were they used.
const char beyond_the_cut[] = "\r\nendstream stream\r\n/DCTDecode/Length 98765 ";

// The bytes the input holds now: all of them, or those before a cut.
std::size_t held_size(const ScanCase& c) {
    const std::size_t size = c.input.size();
    // A cut at or past the size changes nothing: with 10 input bytes, cut_to 12 holds 10 and
    // cut_to 4 holds 4.
    return c.cut_to >= 0 && static_cast<std::size_t>(c.cut_to) < size
               ? static_cast<std::size_t>(c.cut_to)
               : size;
}

}  // namespace

std::int64_t MemoryInput::regular_size() {
    const std::string& input = faults.input;
    if (!sized) {
        sized = true;
        // The first call gives the size before growth: 30 bytes grown_by 5 gives 25, and a
        // grown_by above the size gives 0 instead of wrapping. Later calls give the held size, so
        // a cut shows only once the input has been sized.
        return static_cast<std::int64_t>(input.size() - std::min(faults.grown_by, input.size()));
    }
    return static_cast<std::int64_t>(held_size(faults));
}

const unsigned char* MemoryInput::map_view(std::int64_t offset, std::size_t size) {
    const std::size_t start = static_cast<std::size_t>(offset);
    // A view past the whole input, or reaching beyond the failing offset, fails; a cut does not.
    // With fail_read_at 100 and offset 90, size 10 succeeds and size 11 fails.
    if (start + size > faults.input.size() ||
        (faults.fail_read_at >= 0 &&
         offset + static_cast<std::int64_t>(size) > faults.fail_read_at)) {
        return nullptr;
    }
    std::unique_ptr<unsigned char[]> next(new unsigned char[size]);
    for (std::size_t i = 0; i < size; ++i) {
        const std::int64_t at = offset + static_cast<std::int64_t>(i);
        if (faults.cut_to < 0 || at < faults.cut_to) {
            next[i] = static_cast<unsigned char>(faults.input[start + i]);
        } else if (at / cut_page_size == faults.cut_to / cut_page_size) {
            next[i] = 0;
        } else {
            // Indexed by the absolute offset, so an offset shows the same byte in every view,
            // whatever its start.
            next[i] = static_cast<unsigned char>(
                beyond_the_cut[static_cast<std::size_t>(at) % (sizeof beyond_the_cut - 1)]);
        }
    }
    // Replacing the copy frees the previous one, so a pointer kept from an earlier view is a use
    // after free.
    view = std::move(next);
    return view.get();
}

bool MemoryInput::seek(std::int64_t offset) {
    position = offset;
    return true;
}

std::int64_t MemoryInput::read(unsigned char* buffer, std::size_t capacity) {
    // Only a read starting at or past the failing offset fails.
    if (faults.fail_read_at >= 0 && position >= faults.fail_read_at) {
        return -1;
    }
    const std::size_t pos = static_cast<std::size_t>(position);
    const std::size_t end = held_size(faults);
    // Bounded by the caller's capacity, the case's max_read and the held bytes; at or past the cut
    // it returns 0, an end of file.
    std::size_t n = pos < end ? std::min({capacity, faults.max_read, end - pos}) : 0;
    if (faults.fail_read_at >= 0) {
        // A read from position 90 with fail_read_at 100 returns at most 10 bytes, so the next one
        // starts at 100 and fails.
        n = std::min(n, static_cast<std::size_t>(faults.fail_read_at - position));
    }
    std::memcpy(buffer, faults.input.data() + pos, n);
    position += static_cast<std::int64_t>(n);
    return static_cast<std::int64_t>(n);
}

bool MemoryInput::run_guarded(void (*body)(void*), void* context) {
    // Nothing here can fault, so the body runs unguarded and the run always counts as completed.
    body(context);
    return true;
}

bool MemoryImages::create_image(const char* name) {
    // Every attempt is counted, failed ones too: fail_create_of 0 fails the first create and later
    // ones succeed.
    if (creates++ == faults.fail_create_of) {
        return false;
    }
    open_name = name;
    files[open_name].clear();
    image_open = true;
    return true;
}

std::size_t MemoryImages::write_image(const unsigned char* bytes, std::size_t count) {
    std::size_t n = count;
    if (faults.write_capacity >= 0) {
        // With write_capacity 10 and 8 stored, a write of 5 stores 2, a short write for the caller
        // to report.
        n = std::min(n, static_cast<std::size_t>(faults.write_capacity - stored));
    }
    files[open_name].append(reinterpret_cast<const char*>(bytes), n);
    stored += static_cast<std::int64_t>(n);
    return n;
}

bool MemoryImages::trim_image(std::int64_t size) {
    std::string& file = files[open_name];
    // Bytes trimmed off no longer count against write_capacity.
    stored -= static_cast<std::int64_t>(file.size()) - size;
    file.resize(static_cast<std::size_t>(size));
    return true;
}

bool MemoryImages::close_image() {
    image_open = false;
    // The image counts as closed even when the close reports lost bytes.
    return !faults.fail_close;
}

ScanStatus scan_in_memory(const ScanCase& scan_case, ImageFiles& images, ScanObserver& observer,
                          ScanState& state) {
    MemoryInput device(scan_case);
    InputSpans input(device);
    return extract_images(input, images, observer, state);
}

ScanOutcome run_scan(const ScanCase& scan_case, Scanner scanner) {
    ScanOutcome outcome(scan_case);
    Options options;
    options.mode = Mode::extract;
    options.input_name = "input.pdf";
    options.noask = scan_case.noask;
    ScanDialogue dialogue(outcome.console, options);
    outcome.console.print(scan_start);
    outcome.status = scanner(scan_case, outcome.images, dialogue, outcome.state);
    // Only a failed run gets finish_scan and its exit code; a done run keeps exit_ok.
    if (outcome.status != ScanStatus::done) {
        outcome.exit_code = finish_scan(outcome.console, options, outcome.status, outcome.state);
    }
    return outcome;
}

namespace {

std::string describe_file_difference(const ScanOutcome& fast, const ScanOutcome& reference) {
    // Counts first, then each reference file by name, so a missing file is reported before any
    // content difference.
    if (fast.images.files.size() != reference.images.files.size()) {
        return "file count: " + std::to_string(fast.images.files.size()) + " instead of " +
               std::to_string(reference.images.files.size());
    }
    for (const auto& [name, bytes] : reference.images.files) {
        const auto found = fast.images.files.find(name);
        if (found == fast.images.files.end()) {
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
    if (fast.images.image_open != reference.images.image_open) {
        return "image left open";
    }
    // A finished run must agree in the whole state; a failed one only in what the failure left
    // observable.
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
