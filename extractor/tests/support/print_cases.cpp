/*
 * Renders test inputs as copyable C string literals for failure messages. The string overload
 * forwards its bytes to the byte version, which does the escaping and the cut at limit.
 */
#include "print_cases.h"

namespace ixd::testing {

namespace {

// Both letter cases count, since either kind of hex digit would extend a preceding \x escape.
bool is_hex_digit(unsigned char byte) {
    return (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'f') ||
           (byte >= 'A' && byte <= 'F');
}

}  // namespace

std::string escaped(const unsigned char* bytes, std::size_t size, std::size_t limit) {
    static const char hex[] = "0123456789ABCDEF";
    const std::size_t shown = size < limit ? size : limit;
    std::string text = "\"";
    bool after_hex_escape = false;
    for (std::size_t i = 0; i < shown; ++i) {
        const unsigned char byte = bytes[i];
        // A C hex escape takes every hex digit that follows, so the bytes 0x01 and 'a' become
        // "\x01" "a" rather than "\x01a", which would read as one byte.
        if (after_hex_escape && is_hex_digit(byte)) {
            text += "\" \"";
        }
        // Only the byte right after an escape can extend it, so the flag is cleared for every
        // byte.
        after_hex_escape = false;
        switch (byte) {
            case '"':
                text += "\\\"";
                break;
            case '\\':
                text += "\\\\";
                break;
            case '\r':
                text += "\\r";
                break;
            case '\n':
                text += "\\n";
                break;
            case '\t':
                text += "\\t";
                break;
            default:
                if (byte >= 0x20 && byte < 0x7F) {
                    text += static_cast<char>(byte);
                } else {
                    text += "\\x";
                    text += hex[byte >> 4];
                    text += hex[byte & 0x0F];
                    after_hex_escape = true;
                }
        }
    }
    text += '"';
    // A cut input gets "..." outside the quotes; with limit 0 and a nonempty input the result is
    // "\"\"...".
    if (shown < size) {
        text += "...";
    }
    return text;
}

std::string escaped(const std::string& bytes, std::size_t limit) {
    return escaped(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), limit);
}

}  // namespace ixd::testing
