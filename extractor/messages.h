// Every text that ixd writes to the console, in one place. Texts with a name
// in them come in two halves with the name between, so a name of any length
// is printed whole. A message that may wait for a key is followed by the
// prompt, which the dialogue prints where it decides whether to wait.
#pragma once

#include <cstdint>

namespace ixd {

struct NamedMessage {
    const char* before;
    const char* after;
};

// The folder that the images go into, named in some texts too.
extern const char* const output_directory;

// The prompt, and the same with a blank before its line end (after the
// directory errors).
extern const char* const press_any_key;
extern const char* const press_any_key_after_blank;

// The usage screen is usage_text followed by press_any_key.
extern const char* const usage_text;
extern const char* const version_text;

// Written just before the scan starts.
extern const char* const scan_start;

extern const NamedMessage input_open_error;
extern const NamedMessage input_read_error;
extern const NamedMessage image_create_error;
extern const NamedMessage image_write_error;
extern const char* const directory_create_error;
extern const char* const directory_enter_error;

// Room for the longest formatted line below.
constexpr int formatted_message_size = 192;

struct FormattedMessage {
    char text[formatted_message_size];
};

FormattedMessage progress_line(std::int64_t bytes_read, std::int64_t files_done);
FormattedMessage length_warning(std::int64_t declared_length, std::int64_t bytes_written,
                                const char* image_name);
FormattedMessage scan_summary(std::int64_t bytes_read, std::int64_t files_done);

}  // namespace ixd
