/*
 * Formats printf-style into a string in two passes, one to measure and one to fill.
 */
#include "platform/format.h"

#include <cstdarg>
#include <cstdio>

namespace oxel {

std::string Format(const char* pattern, ...) {
    va_list args;
    va_start(args, pattern);
    va_list sizing;
    va_copy(sizing, args);
    // With no buffer, vsnprintf returns the length needed; the copy is used here because a va_list
    // can be walked only once.
    const int length = std::vsnprintf(nullptr, 0, pattern, sizing);
    va_end(sizing);
    std::string result;
    if (length > 0) {
        result.resize(static_cast<std::size_t>(length));
        // The extra byte lets the terminating zero land past the end that std::string keeps; for
        // "%d" with 42, length is 2 and 3 bytes are written.
        std::vsnprintf(result.data(), result.size() + 1, pattern, args);
    }
    va_end(args);
    return result;
}

} // namespace oxel
