#include "cli/commands.h"
#include "encoding/byte_shift.h"
#include "encoding/des.h"
#include "encoding/lzrw1.h"
#include "encoding/zlib_codec.h"
#include "platform/convert.h"
#include "platform/exceptions.h"

#include <iostream>
#include <optional>

namespace oxel::cli {
namespace {

constexpr const char* codecUsage =
    "usage: zephnet codec NAME encode|decode [--key TEXT]   stdin -> stdout\n"
    "  NAME: lzrw1 (compressed stream, fast method), lzh (compressed stream, good method),\n"
    "        zlib, des (--key: the key text), shift (--key: the shift, 0 to 255)\n";

std::string Transform(const std::string& name, bool encode, const std::optional<std::string>& key,
                      std::string data) {
    if (name == "lzrw1" || name == "lzh") {
        TOxelCompress codec;
        codec.SetCompressMode(name == "lzrw1" ? Fast : Good);
        return encode ? codec.CompressString(data) : codec.DecompressString(data);
    }
    if (name == "zlib") {
        encode ? ZLibCompressString(data, ZLibLevel) : ZLibDecompressString(data);
        return data;
    }
    if (name == "des") {
        const std::optional<DESRoundKeys> keys =
            key && !key->empty() ? std::optional(DESKeySchedule(*key)) : std::nullopt;
        const DESRoundKeys* roundKeys = keys ? &*keys : nullptr;
        return encode ? DESEncryptString(data, roundKeys) : DESDecryptString(data, roundKeys);
    }
    std::uint8_t shift = DefaultByteShift;
    if (key) {
        const auto parsed = TryStrToInt(*key);
        if (!parsed || *parsed < 0 || *parsed > 255) {
            throw Exception("the shift key must be a number from 0 to 255");
        }
        shift = static_cast<std::uint8_t>(*parsed);
    }
    encode ? ByteShiftEncrypt(data, shift) : ByteShiftDecrypt(data, shift);
    return data;
}

} // namespace

int RunCodec(const Arguments& arguments, std::istream& in, std::ostream& out, std::ostream& err) {
    const bool known =
        arguments.size() >= 3 &&
        (arguments[1] == "lzrw1" || arguments[1] == "lzh" || arguments[1] == "zlib" ||
         arguments[1] == "des" || arguments[1] == "shift") &&
        (arguments[2] == "encode" || arguments[2] == "decode");
    std::optional<std::string> key;
    if (arguments.size() == 5 && arguments[3] == "--key") {
        key = arguments[4];
    }
    if (!known || (arguments.size() != 3 && !key)) {
        err << codecUsage;
        return 2;
    }
    try {
        out << Transform(arguments[1], arguments[2] == "encode", key, ReadAll(in));
        return 0;
    } catch (const Exception& error) {
        err << "zephnet: " << error.what() << '\n';
        return 1;
    }
}

} // namespace oxel::cli
