// Outside bytes decrypted as a framed DES message. Whatever decrypts must survive being
// encrypted and decrypted again unchanged.

#include "encoding/des.h"
#include "platform/exceptions.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const oxel::DESRoundKeys keys = oxel::DESKeySchedule("fuzzkey");
    std::string plain;
    try {
        plain = oxel::DESDecryptString(std::string_view(reinterpret_cast<const char*>(data), size),
                                       &keys);
    } catch (const oxel::EDESError&) {
        // Bytes after the length that are not whole blocks.
        return 0;
    }
    if (oxel::DESDecryptString(oxel::DESEncryptString(plain, &keys), &keys) != plain) {
        std::abort();
    }
    return 0;
}
