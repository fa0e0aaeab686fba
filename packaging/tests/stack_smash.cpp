// Built with the programs' hardening, run under Wine: overruns a buffer on
// its own stack by as many bytes as its argument holds ("stack") or copies
// that many into it where the compiler knows the buffer's size ("copy").
// The stack protector, or _FORTIFY_SOURCE's check, must end it before the
// overrun function returns; it prints "not stopped" if neither did, and "no
// canary" if the canary was never set.
#include <cstdio>
#include <cstring>

extern "C" void* __stack_chk_guard;

namespace {

// Out of line, so that no check of the caller's can see the buffer's size.
__attribute__((noinline)) void fill(char* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        static_cast<volatile char*>(bytes)[i] = 'A';
    }
}

__attribute__((noinline)) int overrun_stack(std::size_t count) {
    char buffer[16];
    fill(buffer, count);
    return buffer[0];
}

__attribute__((noinline)) int overrun_copy(const char* text) {
    char buffer[16];
    std::memcpy(buffer, text, std::strlen(text));
    return buffer[0];
}

}  // namespace

int main(int argc, char** argv) {
    if (__stack_chk_guard == nullptr) {
        std::puts("no canary");
        return 1;
    }
    if (argc != 3) {
        return 2;
    }
    int result = std::strcmp(argv[1], "stack") == 0 ? overrun_stack(std::strlen(argv[2]))
                                                    : overrun_copy(argv[2]);
    std::printf("not stopped %d\n", result);
    return 1;
}
