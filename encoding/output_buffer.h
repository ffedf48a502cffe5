#pragma once

#include <cstddef>
#include <string>

namespace oxel {

/// Gives text a capacity of at least size bytes for a result about to be written. A large
/// buffer is also given huge pages and faulted in at once where the system allows: touched
/// page by page, tens of MB of fresh memory cost more than the codec that fills them.
void ReserveOutput(std::string& text, std::size_t size);

} // namespace oxel
