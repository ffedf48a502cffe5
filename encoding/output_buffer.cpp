#include "encoding/output_buffer.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace oxel {
namespace {

// Below this the faults cost little next to the work, and the hints not at all.
constexpr std::size_t largeBuffer = std::size_t{4} << 20;

} // namespace

void ReserveOutput(std::string& text, std::size_t size) {
    if (size <= text.capacity()) {
        return;
    }
    if (size < largeBuffer) {
        text.reserve(size);
        return;
    }
    // A fresh buffer, prepared before what text holds is copied in.
    std::string larger;
    larger.reserve(size);
#if defined(__linux__)
    constexpr std::uintptr_t page = 4096;
    const auto address = reinterpret_cast<std::uintptr_t>(larger.data());
    const std::uintptr_t begin = (address + page - 1) & ~(page - 1);
    const std::uintptr_t end = (address + larger.capacity()) & ~(page - 1);
    // Hints only: where the kernel has neither, the buffer is faulted in as it is written.
    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#if defined(MADV_POPULATE_WRITE)
    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#endif
#endif
    larger.append(text);
    text.swap(larger);
}

} // namespace oxel
