// Outside bytes read as an LZH bit stream: bytes 0-1 give the length to decode (little-endian,
// times 16) and the rest is the stream. The whole input is also read as a compressed stream of
// the compressor. A short stream that decodes must come back unchanged through the encoder.

#include "encoding/lzh.h"
#include "encoding/lzrw1.h"
#include "platform/exceptions.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

// Under the sanitizers every encoder call sets up its whole window and each byte costs a search:
// round trips of long results would slow every run the fuzzer makes of them. The unit tests
// cover longer inputs.
constexpr std::size_t roundTripLimit = 1024;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (size >= 2) {
        const std::size_t length = (data[0] | (static_cast<std::size_t>(data[1]) << 8)) * 16;
        const auto decoded = oxel::LzhDecode(input.substr(2), length);
        if (decoded && decoded->size() != length) {
            std::abort();
        }
        if (decoded && decoded->size() <= roundTripLimit &&
            oxel::LzhDecode(oxel::LzhEncode(*decoded), decoded->size()) != decoded) {
            std::abort();
        }
    }
    try {
        oxel::TOxelCompress compress;
        compress.SetCompressMode(oxel::Good);
        compress.DecompressString(input);
    } catch (const oxel::ELzrw1Exception&) {
        // A stream without a valid header, or one that ends before its declared length.
    }
    return 0;
}
