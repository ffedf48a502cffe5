/*
 * Applies a connection's chosen compression and encryption to message bodies. Encode compresses
 * and then encrypts, and Decode decrypts and then expands, so each undoes the other in reverse
 * order. Each step switches on the Compression or Encryption setting, and a value matching no case
 * leaves the body unchanged. The built-in compressor is created on first use and shared by both
 * directions. User-defined choices call the matching handler and throw EUserDefinedEncComp when it
 * is unset.
 */
#include "encoding/message_transform.h"

#include "encoding/lzrw1.h"
#include "encoding/zlib_codec.h"
#include "platform/exceptions.h"

namespace oxel {

MessageTransform::MessageTransform() = default;
MessageTransform::~MessageTransform() = default;

void MessageTransform::SetDESKey(std::string_view keyText) {
    if (!keyText.empty()) {
        m_desKeys = DESKeySchedule(keyText);
    }
}

// Compression comes before encryption because ciphertext keeps little redundancy for the
// compressor to remove.
std::string MessageTransform::Encode(std::string body) {
    Compress(body);
    Encrypt(body);
    return body;
}

std::string MessageTransform::Decode(std::string body) {
    Decrypt(body);
    Expand(body);
    return body;
}

void MessageTransform::Compress(std::string& body) {
    switch (Compression) {
    case acNoCompression:
        break;
    case acOxelCompress:
        // Compress and Expand share this one instance, so it is created once and reused for later
        // bodies.
        if (!m_compressor) {
            m_compressor = std::make_unique<TOxelCompress>();
        }
        body = m_compressor->CompressString(body);
        break;
    case acUserDefined:
        if (!OnCompress) {
            throw EUserDefinedEncComp(
                "The Application is set for UserDefined Compression, but there is no "
                "code assigned to the OnCompress event handler");
        }
        OnCompress(body);
        break;
    case acOxelZLib:
        ZLibCompressString(body, ZLibLevel);
        break;
    }
}

void MessageTransform::Expand(std::string& body) {
    switch (Compression) {
    case acNoCompression:
        break;
    case acOxelCompress:
        if (!m_compressor) {
            m_compressor = std::make_unique<TOxelCompress>();
        }
        body = m_compressor->DecompressString(body);
        break;
    case acUserDefined:
        if (!OnDecompress) {
            throw EUserDefinedEncComp(
                "The Application is set for UserDefined Compression, but there is no "
                "code assigned to the OnDecompress event handler.");
        }
        OnDecompress(body);
        break;
    case acOxelZLib:
        ZLibDecompressString(body);
        break;
    }
}

void MessageTransform::Encrypt(std::string& body) {
    switch (Encryption) {
    case etNoEncryption:
    // No cipher is attached here, so bodies sent and received this way are identical.
    case etAESEncrypt:
        break;
    case etOxelEncrypt:
        ByteShiftEncrypt(body, ByteShift);
        break;
    case etUserDefined:
        if (!OnEncrypt) {
            throw EUserDefinedEncComp(
                "The Application is set for UserDefined Encryption, but there is no "
                "code assigned to the OnEncrypt event handler.");
        }
        OnEncrypt(body);
        break;
    case etDESEncrypt:
        // DESKeys() is null until SetDESKey has been given a nonempty key text.
        body = DESEncryptString(body, DESKeys());
        break;
    }
}

void MessageTransform::Decrypt(std::string& body) {
    switch (Encryption) {
    case etNoEncryption:
    case etAESEncrypt:
        break;
    case etOxelEncrypt:
        ByteShiftDecrypt(body, ByteShift);
        break;
    case etUserDefined:
        if (!OnDecrypt) {
            throw EUserDefinedEncComp(
                "The Application is set for UserDefined Decryption, but there is no "
                "code assigned to the OnDecrypt event handler.");
        }
        OnDecrypt(body);
        break;
    case etDESEncrypt:
        body = DESDecryptString(body, DESKeys());
        break;
    }
}

} // namespace oxel
