#include "encoding/zlib_codec.h"

#include "encoding/output_buffer.h"
#include "platform/exceptions.h"

#include <algorithm>
#include <zlib.h>

namespace oxel {

void ZLibCompressString(std::string& data, int level) {
    z_stream stream{};
    int status = deflateInit2(&stream, level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
    if (status != Z_OK) {
        throw Exception(std::string("Compression error: ") + zError(status));
    }
    // Fresh memory faulted in page by page costs more than deflate itself: the whole bound is
    // reserved at once and deflated into in place, made usable (zeroed) in steps from about the
    // usual ratio so that text does not pay for the room it never reaches.
    const std::size_t bound = deflateBound(&stream, static_cast<uLong>(data.size()));
    std::string compressed;
    ReserveOutput(compressed, bound);
    compressed.resize(std::min(bound, std::max<std::size_t>(65536, data.size() / 2)));
    stream.next_in = reinterpret_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(compressed.data());
    stream.avail_out = static_cast<uInt>(compressed.size());
    for (;;) {
        status = deflate(&stream, Z_FINISH);
        if ((status != Z_OK && status != Z_BUF_ERROR) || stream.avail_out > 0 ||
            compressed.size() >= bound) {
            break;
        }
        const std::size_t used = stream.total_out;
        compressed.resize(std::min(bound, 2 * compressed.size()));
        stream.next_out = reinterpret_cast<Bytef*>(compressed.data() + used);
        stream.avail_out = static_cast<uInt>(compressed.size() - used);
    }
    const uLong produced = stream.total_out;
    deflateEnd(&stream);
    if (status != Z_STREAM_END) {
        throw Exception(std::string("Compression error: ") +
                        zError(status == Z_OK ? Z_BUF_ERROR : status));
    }
    compressed.resize(produced);
    data = std::move(compressed);
}

void ZLibDecompressString(std::string& data) {
    z_stream stream{};
    int status = inflateInit2(&stream, 15);
    if (status != Z_OK) {
        throw Exception(std::string("Decompression error: ") + zError(status));
    }
    stream.next_in = reinterpret_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    std::string expanded;
    // Start near the usual ratio and double, so a short stream never reserves much.
    const std::size_t firstSize =
        std::min(ZLibMaxExpanded, std::max<std::size_t>(4096, data.size() * 4));
    for (;;) {
        if (stream.avail_out == 0) {
            const std::size_t used = stream.total_out;
            if (used >= ZLibMaxExpanded) {
                status = Z_BUF_ERROR;
                break;
            }
            expanded.resize(std::min(ZLibMaxExpanded, std::max(firstSize, used * 2)));
            stream.next_out = reinterpret_cast<Bytef*>(expanded.data() + used);
            stream.avail_out = static_cast<uInt>(expanded.size() - used);
        }
        status = inflate(&stream, Z_NO_FLUSH);
        if (status == Z_STREAM_END) {
            break;
        }
        // Go on only while there is room to fill; with room left and no input the stream is
        // cut short.
        if ((status != Z_OK && status != Z_BUF_ERROR) || stream.avail_out > 0) {
            if (status == Z_OK) {
                status = Z_BUF_ERROR;
            }
            break;
        }
    }
    const uLong produced = stream.total_out;
    inflateEnd(&stream);
    if (status != Z_STREAM_END) {
        throw Exception(std::string("Decompression error: ") +
                        zError(status == Z_NEED_DICT ? Z_DATA_ERROR : status));
    }
    expanded.resize(produced);
    data = std::move(expanded);
}

void ZLibStringHook(std::string& data, bool compress) {
    if (compress) {
        ZLibCompressString(data, ZLibLevel);
    } else {
        ZLibDecompressString(data);
    }
}

} // namespace oxel
