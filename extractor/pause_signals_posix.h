// The pause's signal guard on Linux and other POSIX systems, for
// pause_posix.cpp alone: while a pause waits for a key, the signals that
// would end or stop ixd are caught, so that the terminal is put back before
// they act.
#pragma once

#include <signal.h>

namespace ixd {

// Puts the terminal back as the pause found it; called by the guard's
// handlers, so it must be safe in a signal handler.
using PutTerminalBack = void (*)();

// Catches, until unguard_pause, every signal whose default action ends or
// stops the process, and SIGCONT; signals that the caller ignores or
// handles are left as they are. One that ends the process calls `put_back`,
// gives every signal its caller's disposition back and is sent again; one
// that stops it does the same and stops; SIGCONT only interrupts the wait.
// Called with every signal blocked: the handlers run only where the pause
// lets signals in.
void guard_pause(PutTerminalBack put_back);

// Gives every signal that guard_pause caught its caller's disposition back.
void unguard_pause();

// Blocks every signal; returns the mask that stood before.
sigset_t block_all_signals();

}  // namespace ixd
