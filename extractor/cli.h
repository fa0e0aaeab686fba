// The extractor's front end: parses the command line, runs the scan and
// turns its outcome into messages, pauses and the exit code.
#pragma once

namespace ixd {

int run(int argc, char** argv);

}  // namespace ixd
