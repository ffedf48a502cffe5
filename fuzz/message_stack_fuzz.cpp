// Received bytes, cut into blocks and parsed as messages, exactly as a connection does.
// Byte 0 picks the transport mode (bit 0) and the size of the pieces the rest arrives in.

#include "messaging/message_stack.h"
#include "messaging/string_line.h"
#include "platform/exceptions.h"
#include "platform/memory_stream.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void ParseMessage(std::string message) {
    oxel::TOxelStringLine line;
    try {
        line.LoadFromText(std::move(message));
    } catch (const oxel::EStringLineException&) {
        return;
    }
    for (int i = 0; i < oxel::TOxelStringLine::MaxFields + 1; ++i) {
        line.ReadString();
    }
    try {
        line.ReadInteger();
    } catch (const oxel::EConvertError&) {
    }
    line.ReadStream();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    oxel::TOxelMessageStack stack;
    stack.SetTransportMode(data[0] & 1);
    const std::size_t pieceSize = 1 + static_cast<std::size_t>(data[0] >> 1) * 7;
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    try {
        while (!rest.empty()) {
            const std::size_t taken = std::min(pieceSize, rest.size());
            stack.AppendData(rest.substr(0, taken));
            rest.remove_prefix(taken);
            while (stack.HasMessage()) {
                std::string message = stack.PopMessage();
                if (message.size() > oxel::TOxelMessageStack::MaxBlockSize) {
                    std::abort();
                }
                ParseMessage(std::move(message));
            }
        }
    } catch (const oxel::Exception&) {
        // A refused block ends the connection; nothing more to check.
    }
    return 0;
}
