/*
 * Adds the "codec" command, which reads all of standard input, passes it through one byte
 * transform chosen by name and direction, and writes the result to standard output. The parsed
 * options fill a shared Choice record, which the run action reads once this command is chosen.
 * Transform maps the name to a codec: the lzrw1/lzh compressor in fast or good mode, zlib, DES
 * with an optional key schedule, or a byte shift for anything else.
 */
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

std::string Transform(const std::string& name, bool encode, const std::optional<std::string>& key,
                      std::string data) {
    // Both names use the same codec object; only the mode differs, Fast for "lzrw1" and Good for
    // "lzh".
    if (name == "lzrw1" || name == "lzh") {
        TOxelCompress codec;
        codec.SetCompressMode(name == "lzrw1" ? Fast : Good);
        return encode ? codec.CompressString(data) : codec.DecompressString(data);
    }
    if (name == "zlib") {
        // The zlib calls change data in place, so the changed copy is returned instead of a call
        // result.
        encode ? ZLibCompressString(data, ZLibLevel) : ZLibDecompressString(data);
        return data;
    }
    if (name == "des") {
        // An absent or empty --key gives no round keys, so the DES call receives a null pointer.
        const std::optional<DESRoundKeys> keys =
            key && !key->empty() ? std::optional(DESKeySchedule(*key)) : std::nullopt;
        const DESRoundKeys* roundKeys = keys ? &*keys : nullptr;
        return encode ? DESEncryptString(data, roundKeys) : DESDecryptString(data, roundKeys);
    }
    // Every name not matched above is the shift; without --key it uses DefaultByteShift.
    std::uint8_t shift = DefaultByteShift;
    if (key) {
        const auto parsed = TryStrToInt(*key);
        // The range is checked before narrowing to uint8_t, so 256 is refused rather than wrapping
        // to 0.
        if (!parsed || *parsed < 0 || *parsed > 255) {
            throw Exception("the shift key must be a number from 0 to 255");
        }
        shift = static_cast<std::uint8_t>(*parsed);
    }
    encode ? ByteShiftEncrypt(data, shift) : ByteShiftDecrypt(data, shift);
    return data;
}

} // namespace

void AddCodecCommand(CLI::App& program, CommandContext& context) {
    CLI::App& codec = *program.add_subcommand(
        "codec", "Compress, expand, encrypt or decrypt standard input to standard output, "
                 "bytes unchanged otherwise");
    struct Choice {
        std::string name;
        std::string direction;
        std::optional<std::string> key;
    };
    // Held by shared_ptr so the option targets outlive this function and the run action can read
    // them after parsing.
    auto choice = std::make_shared<Choice>();
    codec
        .add_option("NAME", choice->name,
                    "lzrw1 or lzh (the compressed stream format, fast or good method), zlib, "
                    "des (the output carries the length first) or shift")
        ->required()
        ->check(CLI::IsMember({"lzrw1", "lzh", "zlib", "des", "shift"}));
    codec.add_option("DIRECTION", choice->direction, "encode or decode")
        ->required()
        ->check(CLI::IsMember({"encode", "decode"}));
    codec
        .add_option("--key", choice->key,
                    "des: the key text; shift: the shift, 0 to 255 "
                    "(default 91)")
        ->option_text("TEXT");
    OnRun(codec, context, 0, [&context, choice] {
        const std::string output = Transform(choice->name, choice->direction == "encode",
                                             choice->key, ReadAll(context.in));
        // Writing with an explicit size keeps any zero bytes in binary output.
        context.out.write(output.data(), static_cast<std::streamsize>(output.size()));
        return 0;
    });
}

} // namespace oxel::cli
