/*
 * Passes the arguments to ixd::run; its result is the exit status.
 */
#include "cli.h"

int main(int argc, char** argv) {
    return ixd::run(argc, argv);
}
