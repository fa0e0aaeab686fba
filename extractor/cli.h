// The extractor's command line: ixd pdf_file_name [/NOASK]
#pragma once

namespace ixd {

enum ExitCode : int {
    exit_ok = 0,                // usage shown, or the input scanned to its end
    exit_input_failed = 1,      // the input cannot be opened or read
    exit_directory_failed = 2,  // the output directory cannot be created or entered
    exit_output_failed = 3,     // an image file cannot be created, written or closed
};

int run(int argc, char** argv);

}  // namespace ixd
