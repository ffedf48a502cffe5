/*
 * Checks the DES block cipher, its key schedule, and the framed string and stream forms built on
 * it. Single blocks are compared with fixed known answers and with OpenSSL's DES on random keys
 * and blocks. The string form is checked for its four-byte length header, zero padding to whole
 * eight-byte blocks, per-block encryption and the errors it raises on bad frames or missing keys.
 * Round keys come from DESKeySchedule and go by reference to block and stream calls, by pointer to
 * string calls.
 */
#include "encoding/des.h"
#include "platform/exceptions.h"
#include "platform/memory_stream.h"
#include "tests/support/error_text.h"
#include "tests/support/hex.h"

#define OPENSSL_SUPPRESS_DEPRECATED
#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <openssl/des.h>
#include <random>

namespace oxel {
namespace {

using test::FromHex;
using test::ToHex;

// Encrypts one hex block, decrypts it to check the round trip, and returns the cipher as hex.
std::string EncryptBlock(std::string_view keyHex, std::string_view plainHex) {
    const DESRoundKeys keys = DESKeySchedule(FromHex(keyHex));
    const std::string plain = FromHex(plainHex);
    unsigned char out[8];
    DESEncryptBlock(keys, reinterpret_cast<const unsigned char*>(plain.data()), out);
    unsigned char back[8];
    DESDecryptBlock(keys, out, back);
    EXPECT_EQ(std::memcmp(back, plain.data(), 8), 0) << keyHex;
    return BytesToHex(std::string_view(reinterpret_cast<const char*>(out), 8));
}

TEST(DES, KnownAnswers) {
    struct Case {
        const char* key;
        const char* plain;
        const char* cipher;
    };
    const Case cases[] = {
        {"133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
        {"0123456789abcdef", "4e6f772069732074", "3fa40e8a984d4815"},
        {"0e329232ea6d0d73", "8787878787878787", "0000000000000000"},
        {"0101010101010101", "95f8a5e5dd31d900", "8000000000000000"},
        {"0101010101010101", "0000000000000000", "8ca64de9c1b123a7"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EncryptBlock(c.key, c.plain), c.cipher) << c.key << " " << c.plain;
    }
}

TEST(DES, AgreesWithAReferenceImplementationOnRandomKeysAndBlocks) {
    // A fixed seed makes any failing case number repeat on the next run.
    std::mt19937_64 random(46);
    for (int i = 0; i < 3000; ++i) {
        DES_cblock key;
        DES_cblock plain;
        const std::uint64_t keyBits = random();
        const std::uint64_t plainBits = random();
        std::memcpy(key, &keyBits, 8);
        std::memcpy(plain, &plainBits, 8);
        DES_key_schedule reference;
        // The unchecked setter takes the key bytes without a parity check, so any random key is
        // usable.
        DES_set_key_unchecked(&key, &reference);
        DES_cblock expected;
        DES_ecb_encrypt(&plain, &expected, &reference, DES_ENCRYPT);

        const DESRoundKeys keys =
            DESKeySchedule(std::string_view(reinterpret_cast<const char*>(key), 8));
        unsigned char actual[8];
        DESEncryptBlock(keys, plain, actual);
        ASSERT_EQ(std::memcmp(actual, expected, 8), 0) << "case " << i;
    }
}

TEST(DES, KeyTextIsCutPaddedAndParityFree) {
    // Key text past eight bytes is dropped, shorter text is padded with zero bytes, and the lowest
    // bit of each byte plays no part. In the third pair, a and backquote, c and b, and h and i
    // differ only in that bit, while h and j differ higher up.
    EXPECT_EQ(DESKeySchedule("abcdefghij"), DESKeySchedule("abcdefgh"));
    EXPECT_EQ(DESKeySchedule("abc"), DESKeySchedule(std::string("abc\0\0\0\0\0", 8)));
    EXPECT_EQ(DESKeySchedule("abcdefgh"), DESKeySchedule("`bbdefgi")); // lowest bits differ
    EXPECT_NE(DESKeySchedule("abcdefgh"), DESKeySchedule("abcdefgj"));
}

TEST(DES, MessageFramingCarriesTheLength) {
    const DESRoundKeys keys = DESKeySchedule("secret");
    struct Case {
        std::string plain;
        std::size_t framed;
    };
    // Framed size is 4 plus the plaintext rounded up to whole blocks: 9 bytes give 4 + 16 = 20,
    // and the empty text gives only the header.
    for (const Case& c : {Case{"abcdefgh", 12}, Case{"abcdefghi", 20}, Case{"", 4},
                          Case{std::string(1, '\0'), 12}}) {
        const std::string framed = DESEncryptString(c.plain, &keys);
        EXPECT_EQ(framed.size(), c.framed);
        // The header is the length as a little-endian 32-bit number; comparing just its first byte
        // works because every length here is below 256.
        EXPECT_EQ(framed.substr(0, 4),
                  std::string(1, static_cast<char>(c.plain.size())) + std::string(3, '\0'));
        EXPECT_EQ(DESDecryptString(framed, &keys), c.plain);
    }
    EXPECT_EQ(ToHex(DESEncryptString("", &keys)), "00 00 00 00");
    // Electronic codebook: equal blocks encrypt alike.
    const std::string twice = DESEncryptString("12345678123456781", &keys);
    EXPECT_EQ(twice.substr(4, 8), twice.substr(12, 8));
}

// Long messages go through several blocks at once; each must still be its own ECB block.
TEST(DES, EveryBlockOfAMessageIsEncryptedOnItsOwn) {
    const DESRoundKeys keys = DESKeySchedule("lanes");
    std::mt19937 random(7);
    std::string plain;
    for (std::size_t length = 0; length <= 80; ++length) {
        const std::string framed = DESEncryptString(plain, &keys);
        ASSERT_EQ(framed.size(), 4 + (length + 7) / 8 * 8);
        // The block at offset at is the plaintext zero-padded to eight bytes and encrypted alone,
        // and it must sit at 4 + at in the frame.
        for (std::size_t at = 0; at < length; at += 8) {
            unsigned char block[8] = {};
            std::memcpy(block, plain.data() + at, std::min<std::size_t>(8, length - at));
            unsigned char expected[8];
            DESEncryptBlock(keys, block, expected);
            ASSERT_EQ(framed.compare(4 + at, 8, reinterpret_cast<const char*>(expected), 8), 0)
                << "length " << length << " block " << at / 8;
        }
        ASSERT_EQ(DESDecryptString(framed, &keys), plain) << "length " << length;
        plain += static_cast<char>(random());
    }
}

TEST(DES, DecryptionRefusesBadFrames) {
    const DESRoundKeys keys = DESKeySchedule("k");
    const std::string framed = DESEncryptString("abcdefghi", &keys);
    // One byte short of whole blocks, shorter than the header itself, and one extra byte are all
    // refused.
    for (const std::string& bad :
         {framed.substr(0, framed.size() - 1), std::string("\x01\0\0", 3), framed + "x"}) {
        EXPECT_EQ(test::ErrorText<EDESError>([&] { DESDecryptString(bad, &keys); }),
                  "Invalid buffer size for decryption")
            << ToHex(bad);
    }
    // The unary plus turns each captureless lambda into a function pointer so both share one type
    // in the list; a null key fails in both directions.
    for (auto call : {+[](const DESRoundKeys* k) { DESEncryptString("x", k); },
                      +[](const DESRoundKeys* k) {
                          DESDecryptString(std::string(4, '\0'), k);
                      }}) {
        EXPECT_EQ(test::ErrorText([&] { call(nullptr); }), "DES key not set");
    }
    // A length that claims more than the blocks hold gives what the blocks hold.
    std::string longer = framed;
    // The header claims 100 bytes while the blocks hold 16.
    longer[0] = 100;
    EXPECT_EQ(DESDecryptString(longer, &keys).size(), 16u);
}

TEST(DES, StreamsFromThePositionOrWhole) {
    const DESRoundKeys keys = DESKeySchedule("stream");
    MemoryStream source("0123456789");
    source.SetPosition(2);
    MemoryStream encrypted;
    // Eight bytes from position 2 give one block and no length header.
    DESEncryptStream(source, 8, keys, encrypted);
    EXPECT_EQ(encrypted.Size(), 8);
    // A count of 0 encrypts the whole ten-byte stream, not what is left after the position, padded
    // to 16 bytes, for a total of 24.
    DESEncryptStream(source, 0, keys, encrypted);
    EXPECT_EQ(encrypted.Size(), 24);
    encrypted.SetPosition(0);
    MemoryStream decrypted;
    DESDecryptStream(encrypted, 8, keys, decrypted);
    EXPECT_EQ(decrypted.Bytes(), "23456789");
    // Seven is not a whole number of blocks.
    EXPECT_THROW(DESDecryptStream(encrypted, 7, keys, decrypted), EDESError);
    MemoryStream shortSource("abc");
    // Asking for five bytes from a three-byte stream fails in the stream read.
    EXPECT_THROW(DESEncryptStream(shortSource, 5, keys, decrypted), EStreamError);
}

} // namespace
} // namespace oxel
