// Outside bytes read as an LZRW1/KH compressed stream, and as one bare block. A block that
// expands must come back unchanged through the block compressor.

#include "encoding/lzrw1.h"
#include "encoding/lzrw1_block.h"
#include "platform/exceptions.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        oxel::TOxelCompress compress;
        compress.DecompressString(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const oxel::ELzrw1Exception&) {
        // A stream without a valid header, a corrupt block or a wrong length.
    }

    // Heap buffers of the exact size, so that a write past the end is caught. They are left
    // unfilled: zeroing 64 KB for every input is much of a run's time under the sanitizers.
    const auto buffer = [](std::size_t bytes) {
        return std::unique_ptr<unsigned char[]>(new unsigned char[bytes]);
    };
    const auto expanded = buffer(oxel::Lzrw1ChunkSize);
    const auto length = oxel::Lzrw1ExpandBlock(data, size, expanded.get(), oxel::Lzrw1ChunkSize);
    if (!length) {
        return 0;
    }
    if (*length > oxel::Lzrw1ChunkSize) {
        std::abort();
    }
    const auto block = buffer(*length + oxel::Lzrw1BlockSlack);
    const std::size_t blockLength = oxel::Lzrw1CompressBlock(expanded.get(), *length, block.get());
    if (blockLength > *length + 1) {
        std::abort();
    }
    const auto again = buffer(oxel::Lzrw1ChunkSize);
    const auto againLength =
        oxel::Lzrw1ExpandBlock(block.get(), blockLength, again.get(), oxel::Lzrw1ChunkSize);
    if (againLength != length || std::memcmp(again.get(), expanded.get(), *length) != 0) {
        std::abort();
    }
    return 0;
}
