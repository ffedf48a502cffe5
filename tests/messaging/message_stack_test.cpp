/*
 * Tests TOxelMessageStack, which cuts a byte stream into length-prefixed blocks and queues their
 * payloads for HasMessage, Count and PopMessage. AppendData takes pieces of any size, and a block
 * is queued only once it is whole; BufferedBytes reports the bytes still held back. A length above
 * the limit or below zero raises "Invalid block size" on that call and on each later one.
 * Transport mode 1 also skips an HTTP response header and drops the first five bytes of each
 * payload. In the default mode, a leading ff ff ff ff marker and an extended header are stripped.
 */
#include "encoding/string_utils.h"
#include "messaging/message_stack.h"
#include "platform/exceptions.h"
#include "tests/support/error_text.h"
#include "tests/support/hex.h"

#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace oxel {
namespace {

using test::FromHex;

std::string Block(std::string_view payload) {
    return AddLengthPrefix(payload);
}

// Drains the queue in arrival order, so each test can compare the full sequence of payloads at
// once.
std::vector<std::string> PopAll(TOxelMessageStack& stack) {
    std::vector<std::string> messages;
    while (stack.HasMessage()) {
        messages.push_back(stack.PopMessage());
    }
    return messages;
}

void ExpectInvalidBlockSize(TOxelMessageStack& stack, std::string_view bytes, const char* text) {
    EXPECT_EQ(test::ErrorText([&] { stack.AppendData(bytes); }), text);
}

TEST(MessageStack, BlockArrivingInPiecesIsQueuedWithItsLastByte) {
    TOxelMessageStack stack;
    const std::string block = Block("hello");
    // Every byte except the last is fed alone, so both the length word and the payload arrive
    // split.
    for (std::size_t i = 0; i + 1 < block.size(); ++i) {
        stack.AppendData(block.substr(i, 1));
        EXPECT_FALSE(stack.HasMessage()) << i;
    }
    stack.AppendData(block.substr(block.size() - 1));
    EXPECT_EQ(PopAll(stack), std::vector<std::string>{"hello"});
    EXPECT_EQ(stack.BufferedBytes(), 0u);
}

TEST(MessageStack, SeveralBlocksInOnePieceQueueInOrderInOneCall) {
    TOxelMessageStack stack;
    // Block("four") is 8 bytes, and cutting it at 6 leaves the length word plus "fo" buffered,
    // which makes the 6 checked below; "ur" then completes it.
    stack.AppendData(Block("one") + Block("") + Block("three") + Block("four").substr(0, 6));
    EXPECT_EQ(stack.Count(), 3);
    EXPECT_EQ(stack.BufferedBytes(), 6u);
    stack.AppendData("ur");
    EXPECT_EQ(PopAll(stack), (std::vector<std::string>{"one", "", "three", "four"}));
}

TEST(MessageStack, ZeroLengthBlockLastInBufferWaitsForOneMoreByte) {
    TOxelMessageStack stack;
    // A zero-length block that ends the buffer is queued only when a later byte arrives, and that
    // byte then stays buffered as the start of the next block.
    stack.AppendData(Block(""));
    EXPECT_FALSE(stack.HasMessage());
    stack.AppendData(FromHex("02"));
    EXPECT_EQ(PopAll(stack), std::vector<std::string>{""});
    EXPECT_EQ(stack.BufferedBytes(), 1u);
}

TEST(MessageStack, LengthLimitIsInclusive) {
    TOxelMessageStack stack;
    // A length word equal to the limit is accepted: its 4 bytes plus "x" stay buffered with no
    // error, while the "max + 1" case below is refused.
    stack.AppendData(FromHex("00 00 40 06") + "x");
    EXPECT_FALSE(stack.HasMessage());
    EXPECT_EQ(stack.BufferedBytes(), 5u);
}

TEST(MessageStack, InvalidLengthIsRaisedAgainOnEveryArrival) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* text;
        std::size_t kept; ///< bytes still buffered after "more" arrived
    };
    // kept is the bytes fed first plus the four of "more", so nothing is dropped after the error.
    // "-1 after marker" keeps 9 + 4 = 13. "behind a good block" keeps 9, so the valid "ok" block
    // ahead of it was consumed. In mode 0 the four characters "HTTP" are read as a length word.
    const Case cases[] = {
        {"max + 1", FromHex("01 00 40 06 00"), "Invalid block size (104857601)!", 9},
        {"largest word", FromHex("ff ff ff 7f 00"), "Invalid block size (2147483647)!", 9},
        {"-1 after marker", FromHex("ff ff ff ff ff ff ff ff 00"), "Invalid block size (-1)!", 13},
        {"behind a good block", Block("ok") + FromHex("00 00 00 80 00"),
         "Invalid block size (-2147483648)!", 9},
        {"HTTP in mode 0", "HTTP/1.1 200 OK\r\n", "Invalid block size (1347703880)!", 21},
    };
    for (const auto& c : cases) {
        TOxelMessageStack stack;
        ExpectInvalidBlockSize(stack, c.bytes, c.text);
        ExpectInvalidBlockSize(stack, "more", c.text);
        EXPECT_EQ(stack.BufferedBytes(), c.kept) << c.name;
    }
}

TEST(MessageStack, HttpResponseInTransportModeOne) {
    const std::string response = "HTTP/1.1 200 OK\r\nContent-Type: x\r\nContent:\r\n\r\n";
    TOxelMessageStack stack;
    stack.SetTransportMode(1);
    // Pieces split "HTTP/", the header end and the length word.
    const std::string bytes = response + Block("12345message") + Block("abcdeplain");
    for (std::size_t cut : {0, 3, 40, 47, 50, 60, 70}) {
        TOxelMessageStack pieces;
        pieces.SetTransportMode(1);
        pieces.AppendData(bytes.substr(0, cut));
        pieces.AppendData(bytes.substr(cut));
        EXPECT_EQ(PopAll(pieces), (std::vector<std::string>{"message", "plain"})) << cut;
    }
    // No size error is raised, so in mode 1 a lower-case "http" start is not read as a length
    // word.
    stack.AppendData("http/1.0 200");
    EXPECT_FALSE(stack.HasMessage());
}

TEST(MessageStack, OverlongHttpHeaderIsRefused) {
    TOxelMessageStack stack;
    stack.SetTransportMode(1);
    // A header of MaxHttpHeader bytes after "HTTP/" with no end throws.
    EXPECT_THROW(stack.AppendData("HTTP/" + std::string(TOxelMessageStack::MaxHttpHeader, 'x')),
                 Exception);
}

TEST(MessageStack, MarkedAndExtendedBlocksLoseTheirFraming) {
    // Only the three bytes "ext" come out as a payload, because the bytes in front of them are
    // consumed as framing.
    const std::string extended =
        FromHex("fe ff ff ff 03 00 00 00 00 00 00 00 aa bb cc dd 08 00 00 00 11 22 33 44") + "ext";
    struct Case {
        const char* name;
        std::string bytes;
        std::string message;
    };
    const Case cases[] = {
        {"marked", FromHex("ff ff ff ff") + Block("marked"), "marked"},
        {"marked HTTP", FromHex("ff ff ff ff") + "HTTP/1.1 200\r\nContent:\r\n\r\n" + Block("web"),
         "web"},
        {"extended", extended, "ext"},
        {"marker before extended", FromHex("ff ff ff ff") + extended, "ext"},
    };
    for (const auto& c : cases) {
        TOxelMessageStack stack;
        // The "next" block checks that reading resumes exactly where the stripped framing ends.
        stack.AppendData(c.bytes + Block("next") + "x");
        EXPECT_EQ(PopAll(stack), (std::vector<std::string>{c.message, "next"})) << c.name;
    }
}

TEST(MessageStack, ExtendedHeaderWithNegativeOffsetIsRefused) {
    TOxelMessageStack stack;
    // This is the extended header from above, but with the word that the test name calls an offset
    // set to a negative value.
    EXPECT_THROW(
        stack.AppendData(FromHex("fe ff ff ff 03 00 00 00 00 00 00 00 00 00 00 00 f0 ff ff ff 00")),
        Exception);
}

TEST(MessageStack, PopOnEmptyQueueFails) {
    TOxelMessageStack stack;
    EXPECT_THROW(stack.PopMessage(), EListError);
}

// Random blocks in random pieces come out whole and in order, in both transport modes.
TEST(MessageStack, RandomBlocksSurviveRandomPieces) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The seed is the hash of the test name, so runs repeat within one standard-library build, and
    // SCOPED_TRACE prints the seed on any failure.
    const unsigned seed = static_cast<unsigned>(std::hash<std::string>{}(info->name()));
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    for (int mode : {0, 1}) {
        std::vector<std::string> sent;
        std::string wire;
        for (int i = 0; i < 200; ++i) {
            // A quarter of the payloads run up to 69999 bytes and the rest stay under 300, so some
            // blocks span many pieces while others share one.
            const std::size_t size = random() % 4 == 0 ? random() % 70000 : random() % 300;
            std::string payload(size, '\0');
            for (char& c : payload) {
                c = static_cast<char>(random());
            }
            sent.push_back(payload);
            // "drop5" fills the five bytes that mode 1 drops, so the payloads that come out must
            // equal sent.
            wire += Block(mode == 1 ? "drop5" + payload : payload);
        }
        wire += "x"; // lets a zero-length last block be cut
        TOxelMessageStack stack;
        stack.SetTransportMode(mode);
        std::vector<std::string> received;
        for (std::size_t at = 0; at < wire.size();) {
            // Pieces of 1 to 9000 bytes are fed, and the queue is drained after each one, just as
            // a reader of live traffic would.
            const std::size_t piece = 1 + random() % 9000;
            stack.AppendData(std::string_view(wire).substr(at, piece));
            at += piece;
            for (auto& message : PopAll(stack)) {
                received.push_back(std::move(message));
            }
        }
        EXPECT_EQ(received.size(), sent.size()) << "mode " << mode;
        EXPECT_TRUE(received == sent) << "mode " << mode;
    }
}

} // namespace
} // namespace oxel
