// Outside bytes expanded as a zlib stream. Whatever expands must survive being compressed at
// level 1 and expanded again unchanged.

#include "encoding/zlib_codec.h"
#include "platform/exceptions.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string expanded(reinterpret_cast<const char*>(data), size);
    try {
        oxel::ZLibDecompressString(expanded);
    } catch (const oxel::Exception&) {
        // A broken, truncated or oversized stream.
        return 0;
    }
    std::string again = expanded;
    oxel::ZLibCompressString(again, 1);
    oxel::ZLibDecompressString(again);
    if (again != expanded) {
        std::abort();
    }
    return 0;
}
