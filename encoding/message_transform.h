#pragma once

#include "encoding/byte_shift.h"
#include "encoding/des.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace oxel {

class TOxelCompress;

enum TOxelCompression : std::uint8_t {
    acNoCompression = 0,
    acOxelCompress = 1,
    acUserDefined = 2,
    acOxelZLib = 3,
};

enum TOxelEncryption : std::uint8_t {
    etNoEncryption = 0,
    etOxelEncrypt = 1,
    etUserDefined = 2,
    etAESEncrypt = 3, ///< no cipher is attached: bodies pass unchanged
    etDESEncrypt = 4,
};

/// A handler that changes a message body in place.
using TOxelClientDataStringEvent = std::function<void(std::string& s)>;

/// What a connection does to every message body: on send compress, then encrypt; on receive
/// decrypt, then expand.
class MessageTransform {
public:
    MessageTransform();
    ~MessageTransform();
    MessageTransform(const MessageTransform&) = delete;
    MessageTransform& operator=(const MessageTransform&) = delete;

    TOxelCompression Compression = acNoCompression;
    TOxelEncryption Encryption = etNoEncryption;
    /// The byte-shift cipher's constant.
    std::uint8_t ByteShift = DefaultByteShift;
    TOxelClientDataStringEvent OnCompress;
    TOxelClientDataStringEvent OnDecompress;
    TOxelClientDataStringEvent OnEncrypt;
    TOxelClientDataStringEvent OnDecrypt;

    /// Prepares the DES round keys from keyText; an empty text changes nothing.
    void SetDESKey(std::string_view keyText);
    const DESRoundKeys* DESKeys() const { return m_desKeys ? &*m_desKeys : nullptr; }

    /// The body as it goes on the wire. Throws EUserDefinedEncComp when a user-defined choice
    /// has no handler, "DES key not set", and the codecs' errors.
    std::string Encode(std::string body);
    /// The body as it was sent.
    std::string Decode(std::string body);

private:
    void Compress(std::string& body);
    void Expand(std::string& body);
    void Encrypt(std::string& body);
    void Decrypt(std::string& body);

    std::optional<DESRoundKeys> m_desKeys;
    std::unique_ptr<TOxelCompress> m_compressor;
};

} // namespace oxel
