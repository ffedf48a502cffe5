/*
 * Checks MessageTransform, which compresses and then encrypts a body in Encode and undoes both in
 * Decode. Its Compression and Encryption fields choose built-in methods or user handlers. The
 * tests cover every pairing for round trips, the order of the two steps, the byte shift cipher,
 * and the errors raised when a chosen handler or key is missing.
 */
#include "encoding/message_transform.h"
#include "encoding/zlib_codec.h"
#include "platform/exceptions.h"
#include "tests/support/error_text.h"
#include "tests/support/sample_data.h"

#include <gtest/gtest.h>

namespace oxel {
namespace {

using test::ErrorText;

TEST(MessageTransform, EveryChoiceRoundTrips) {
    const std::string body = test::RowText(5000);
    for (auto compression : {acNoCompression, acOxelCompress, acUserDefined, acOxelZLib}) {
        for (auto encryption :
             {etNoEncryption, etOxelEncrypt, etUserDefined, etAESEncrypt, etDESEncrypt}) {
            MessageTransform transform;
            transform.Compression = compression;
            transform.Encryption = encryption;
            // Handlers each step can undo: a prefix character that decompression removes, and a
            // reversal that undoes itself.
            transform.OnCompress = [](std::string& s) {
                s = "<" + s;
            };
            transform.OnDecompress = [](std::string& s) {
                s.erase(0, 1);
            };
            transform.OnEncrypt = [](std::string& s) {
                std::reverse(s.begin(), s.end());
            };
            transform.OnDecrypt = [](std::string& s) {
                std::reverse(s.begin(), s.end());
            };
            transform.SetDESKey("key");
            const std::string wire = transform.Encode(body);
            EXPECT_EQ(transform.Decode(wire), body) << int(compression) << "/" << int(encryption);
            // The test expects the wire to differ from the body for every pairing except the two
            // listed here.
            const bool unchanged = compression == acNoCompression &&
                                   (encryption == etNoEncryption || encryption == etAESEncrypt);
            EXPECT_EQ(wire == body, unchanged) << int(compression) << "/" << int(encryption);
        }
    }
}

TEST(MessageTransform, CompressesBeforeEncrypting) {
    MessageTransform transform;
    transform.Compression = acOxelZLib;
    transform.Encryption = etDESEncrypt;
    transform.SetDESKey("order");
    std::string expected = "payload payload payload";
    // ZLibCompressString works in place, so expected holds first the compressed body and then its
    // DES frame.
    ZLibCompressString(expected, ZLibLevel);
    expected = DESEncryptString(expected, transform.DESKeys());
    EXPECT_EQ(transform.Encode("payload payload payload"), expected);
}

TEST(MessageTransform, ByteShiftWrapsAroundEveryByte) {
    std::string all(256, '\0');
    for (int i = 0; i < 256; ++i) {
        all[static_cast<std::size_t>(i)] = static_cast<char>(i);
    }
    MessageTransform transform;
    transform.Encryption = etOxelEncrypt;
    transform.ByteShift = 200;
    const std::string wire = transform.Encode(all);
    // Each byte is raised by ByteShift modulo 256: byte 100 becomes 300 - 256 = 44.
    EXPECT_EQ(static_cast<unsigned char>(wire[100]), (100 + 200) % 256);
    EXPECT_EQ(transform.Decode(wire), all);
}

TEST(MessageTransform, MissingHandlersAndKeys) {
    MessageTransform transform;
    transform.Compression = acUserDefined;
    // Messages are compared exactly, so each wording and its punctuation is pinned, and Encode and
    // Decode name different handlers.
    EXPECT_EQ(
        ErrorText([&] { transform.Encode("x"); }),
        "The Application is set for UserDefined Compression, but there is no code assigned to the "
        "OnCompress event handler");
    EXPECT_EQ(
        ErrorText([&] { transform.Decode("x"); }),
        "The Application is set for UserDefined Compression, but there is no code assigned to the "
        "OnDecompress event handler.");
    transform.Compression = acNoCompression;
    transform.Encryption = etUserDefined;
    EXPECT_EQ(
        ErrorText([&] { transform.Encode("x"); }),
        "The Application is set for UserDefined Encryption, but there is no code assigned to the "
        "OnEncrypt event handler.");
    EXPECT_EQ(
        ErrorText([&] { transform.Decode("x"); }),
        "The Application is set for UserDefined Decryption, but there is no code assigned to the "
        "OnDecrypt event handler.");
    // The UserDefined failure is raised as EUserDefinedEncComp.
    EXPECT_THROW(transform.Encode("x"), EUserDefinedEncComp);
    transform.Encryption = etDESEncrypt;
    // With DES chosen and no key in force, both directions fail with the same message.
    transform.SetDESKey("");
    EXPECT_EQ(ErrorText([&] { transform.Encode("x"); }), "DES key not set");
    EXPECT_EQ(ErrorText([&] { transform.Decode(std::string(4, '\0')); }), "DES key not set");
}

} // namespace
} // namespace oxel
