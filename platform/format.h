#pragma once

#include <string>

namespace oxel {

/// printf-style formatting into a std::string, for messages such as "Invalid block size (%d)!".
std::string Format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));

} // namespace oxel
