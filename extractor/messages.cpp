/*
 * Defines the console texts, pasting the folder name, prompt and version macros into fixed
 * literals at compile time. The three lines that carry counts are formatted into a fixed buffer
 * returned by value. A build without IXD_VERSION stops with an error.
 */
#include "messages.h"

#include <cinttypes>
#include <cstdio>

#ifndef IXD_VERSION
#error "IXD_VERSION must name the program's version"
#endif

// One spelling for the folder's name and the texts that name it.
#define IXD_OUTPUT_DIRECTORY "PDF_to_JPG_files"
// One spelling for the prompt, in both of its line ends.
#define IXD_PROMPT "Press any key to continue"

namespace ixd {

const char* const output_directory = IXD_OUTPUT_DIRECTORY;

const char* const usage_text =
    "\nPDF to JPG - split PDF file to separate JPG files\n\n"
    "ixd pdf_file_name [/NOASK]\nExample: ixd test.pdf\n"
    "Result will appear in " IXD_OUTPUT_DIRECTORY
    " subdirectory \n"
    "     as a set of PageXXXX.jpg files where XXXX starts from 0000\n"
    "Switch /NOASK skips warning (not error) messages and final message \n"
    "     without pressing any key\n\n";
const char* const press_any_key = IXD_PROMPT "\n";
const char* const press_any_key_after_blank = IXD_PROMPT " \n";
const char* const version_text = "ixd " IXD_VERSION "\n";

const char* const scan_start = "\n";

// The leading newline puts each error on a line of its own, since the progress line ends in a
// carriage return and leaves the cursor on it.
const NamedMessage input_open_error = {"\nIXD ERROR     Error opening input PDF ", "\n"};
const NamedMessage input_read_error = {"\nIXD ERROR     Error reading input PDF ", "\n"};
const NamedMessage image_create_error = {"\nIXD ERROR     Can not create output file ", "\n"};
const NamedMessage image_write_error = {"\nIXD ERROR     Can not write output file ", "\n"};
const char* const directory_create_error =
    "IXD ERROR     Could not create directory " IXD_OUTPUT_DIRECTORY ". (Already exists?)\n";
const char* const directory_enter_error =
    "IXD ERROR     Could not enter directory " IXD_OUTPUT_DIRECTORY "\n";

// Ending in a carriage return, the next line written starts over this one, so the counts appear to
// update in place; the widths 10 and 4 keep the columns aligned.
FormattedMessage progress_line(std::int64_t bytes_read, std::int64_t files_done) {
    FormattedMessage m;
    std::snprintf(m.text, sizeof m.text,
                  "%10" PRId64 " bytes read                    %4" PRId64 " files completed\r",
                  bytes_read, files_done);
    return m;
}

FormattedMessage length_warning(std::int64_t declared_length, std::int64_t bytes_written,
                                const char* image_name) {
    FormattedMessage m;
    // snprintf cuts the text at formatted_message_size - 1 bytes and always ends it with a zero
    // byte, so a very long image name truncates the warning.
    std::snprintf(m.text, sizeof m.text,
                  "\nIXD WARNING     %" PRId64 " bytes in Length parameter and %" PRId64
                  " bytes written to file %s\n",
                  declared_length, bytes_written, image_name);
    return m;
}

FormattedMessage scan_summary(std::int64_t bytes_read, std::int64_t files_done) {
    FormattedMessage m;
    std::snprintf(m.text, sizeof m.text,
                  "\n Bytes read %" PRId64 "\n Files extracted %" PRId64 "\n", bytes_read,
                  files_done);
    return m;
}

}  // namespace ixd
