// The stack protector's canary and its failure, and the failure of the
// buffer checks of _FORTIFY_SOURCE, in every Windows executable. libssp has
// them too, but its start-up asks the system's cryptographic provider for
// the canary, which loads advapi32, rsaenh, crypt32 and half a dozen more
// DLLs into a program that needs none of them (under Wine it doubled ixd's
// start-up). Defined here, they keep libssp's object with that start-up out
// of the link; its checked copies (__memcpy_chk, ...) still come from
// libssp. The canary is mixed as Windows' own compilers mix theirs, from the
// time, the process and thread ids, the performance counter and, with the
// address space laid out at random, an address on the stack.
#include <windows.h>

#include <cstdint>

namespace {

// How Windows' own stack check ends a program (STATUS_STACK_BUFFER_OVERRUN):
// a code that no caller takes for the program's own result, conwait's
// callers least of all, who read a companion's number in its exit code.
constexpr UINT StackBufferOverrun = 0xC0000409U;

// A frame can no longer be trusted: nothing of the program runs again,
// neither handlers nor destructors.
[[noreturn]] void EndOnBrokenStack(const char* message, DWORD length) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), message, length, &written, nullptr);
    TerminateProcess(GetCurrentProcess(), StackBufferOverrun);
    for (;;) {
    }
}

}  // namespace

extern "C" {

// Read by every protected function's prologue and epilogue.
void* __stack_chk_guard = nullptr;

// A protected function found its canary overwritten.
__attribute__((noreturn)) void __stack_chk_fail() {
    static const char message[] = "*** stack smashing detected ***: terminated\r\n";
    EndOnBrokenStack(message, sizeof message - 1);
}

// A checked copy would have written past the end of its buffer.
__attribute__((noreturn)) void __chk_fail() {
    static const char message[] = "*** buffer overflow detected ***: terminated\r\n";
    EndOnBrokenStack(message, sizeof message - 1);
}
}

namespace {

// The first of the program's constructors, which the C runtime's start-up
// runs before main (main's own call of __main then finds them done), while
// no protected function is on the stack. It is not protected itself: its
// canary would change under it.
__attribute__((constructor(101), no_stack_protector)) void MakeStackGuard() {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    std::uintptr_t guard = now.dwHighDateTime ^ now.dwLowDateTime;
    guard ^= GetCurrentProcessId() ^ (GetCurrentThreadId() << 16U);
    guard ^= static_cast<std::uintptr_t>(counter.LowPart) ^
             static_cast<std::uintptr_t>(counter.HighPart);
    guard ^= reinterpret_cast<std::uintptr_t>(&counter);
    // A zero canary would be the value that a string copy ends with.
    if (guard == 0) {
        guard = 0xBB40E64EU;
    }
    __stack_chk_guard = reinterpret_cast<void*>(guard);
}

}  // namespace
