// Outside bytes read as an LZRW1/KH compressed stream, and as one bare block. A block that
// expands must come back unchanged through the block compressor.

#include "encoding/lzrw1.h"
#include "encoding/lzrw1_block.h"
#include "platform/exceptions.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        oxel::TOxelCompress compress;
        compress.DecompressString(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const oxel::ELzrw1Exception&) {
        // A stream without a valid header, a corrupt block or a wrong length.
    }

    // Heap buffers of the exact size, so that a write past the end is caught.
    std::vector<unsigned char> expanded(oxel::Lzrw1ChunkSize);
    const auto length = oxel::Lzrw1ExpandBlock(data, size, expanded.data(), expanded.size());
    if (!length) {
        return 0;
    }
    if (*length > expanded.size()) {
        std::abort();
    }
    std::vector<unsigned char> block(*length + oxel::Lzrw1BlockSlack);
    const std::size_t blockLength =
        oxel::Lzrw1CompressBlock(expanded.data(), *length, block.data());
    if (blockLength > *length + 1) {
        std::abort();
    }
    std::vector<unsigned char> again(oxel::Lzrw1ChunkSize);
    const auto againLength =
        oxel::Lzrw1ExpandBlock(block.data(), blockLength, again.data(), again.size());
    if (againLength != length || std::memcmp(again.data(), expanded.data(), *length) != 0) {
        std::abort();
    }
    return 0;
}
