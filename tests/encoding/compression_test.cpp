/*
 * Tests the compressors. TOxelCompress's string API is checked in its default mode (an LZRW1
 * stream of an 8-byte header and chunked blocks) and in Good mode (an LZH stream). Also covered
 * are the raw LZRW1 block functions, LzhEncode/LzhDecode and the LzhWindow match finder, and
 * Tlzrw1 in stream and file modes with its advice and status texts. Last come the zlib string
 * helpers and their expansion limit. Error cases compare exact message texts from ErrorText, which
 * yields "no exception" when nothing is thrown.
 */
#include "encoding/lzh.h"
#include "encoding/lzh_window.h"
#include "encoding/lzrw1.h"
#include "encoding/lzrw1_block.h"
#include "encoding/string_utils.h"
#include "encoding/zlib_codec.h"
#include "platform/exceptions.h"
#include "platform/memory_stream.h"
#include "tests/support/error_text.h"
#include "tests/support/hex.h"
#include "tests/support/sample_data.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <utility>

namespace oxel {
namespace {

using test::FromHex;
using test::ToHex;

using test::ErrorText;

// Good mode yields the LZH form, whose first four header bytes differ from the LZRW1 signature.
std::string Lzh(std::string_view data) {
    TOxelCompress codec;
    codec.SetCompressMode(Good);
    return codec.CompressString(data);
}

TEST(Lzrw1, EmptyInputIsElevenBytes) {
    TOxelCompress codec;
    const std::string stream = codec.CompressString("");
    // An 8-byte header (4-byte signature, then the original length as 4 little-endian bytes, here
    // 0) followed by a 3-byte empty block.
    EXPECT_EQ(ToHex(stream), "57 52 5a 4c 00 00 00 00 01 00 80");
    EXPECT_EQ(codec.DecompressString(stream), "");
}

TEST(Lzrw1, WholeChunksEndWithAnEmptyBlock) {
    TOxelCompress codec;
    const std::string stream = codec.CompressString(std::string(32768, 'x'));
    // The length field is 32768 in little-endian order. Since the input fills a whole chunk, the
    // stream still ends with the same 3-byte empty block as an empty input.
    EXPECT_EQ(ToHex(stream.substr(4, 4)), "00 80 00 00");
    EXPECT_EQ(ToHex(stream.substr(stream.size() - 3)), "01 00 80");
    EXPECT_EQ(codec.DecompressString(stream), std::string(32768, 'x'));
}

TEST(Lzrw1, TwentyEqualBytesAreOneRunItem) {
    TOxelCompress codec;
    EXPECT_EQ(ToHex(codec.CompressString(std::string(20, 'a')).substr(8)),
              "07 00 40 80 00 00 00 04 61");
}

TEST(Lzrw1, IncompressibleChunksAreStoredWithThreeBytesEach) {
    TOxelCompress codec;
    const std::string data = test::RandomBytes(100000);
    const std::string stream = codec.CompressString(data);
    // 100000 bytes make four blocks, three of 32768 bytes and one of 1696. Each is stored as is
    // with 3 bytes of its own, on top of the 8-byte header, and no empty block follows a partial
    // chunk.
    EXPECT_EQ(stream.size(), data.size() + 8 + 3 * 4);
    EXPECT_EQ(static_cast<unsigned char>(stream[10]), 0x80);
}

TEST(Lzrw1, CopyItemsReachBackAndOverlap) {
    std::string data;
    for (int i = 0; i < 8; ++i) {
        data += "abcdefgh";
    }
    // Eight copies of "abcdefgh" give overlapping copies. The two copies after "XYZ" must reach
    // back past those three bytes.
    data += "XYZabcdefghabcdefgh";
    // The output buffer is the input size plus Lzrw1BlockSlack.
    std::vector<unsigned char> block(data.size() + Lzrw1BlockSlack);
    const std::size_t length = Lzrw1CompressBlock(
        reinterpret_cast<const unsigned char*>(data.data()), data.size(), block.data());
    EXPECT_LT(length, data.size());
    EXPECT_EQ(block[0], 0x40);
    std::vector<unsigned char> out(Lzrw1ChunkSize);
    EXPECT_EQ(Lzrw1ExpandBlock(block.data(), length, out.data(), out.size()), data.size());
    EXPECT_EQ(std::string(out.begin(), out.begin() + static_cast<long>(data.size())), data);
}

TEST(Lzrw1, CorruptBlocksAreRefused) {
    struct Case {
        const char* name;
        const char* block;
    };
    const Case cases[] = {
        {"copy before the start", "40 80 00 01 00"},
        {"copy item cut short", "40 80 00 01"},
        {"run item cut short", "40 80 00 00 00 04"},
        {"run past the chunk", "40 80 00 00 0f ff 61"},
    };
    std::vector<unsigned char> out(Lzrw1ChunkSize);
    for (const auto& c : cases) {
        const std::string block = FromHex(c.block);
        // Each corrupt block must make ExpandBlock return false rather than write outside the 100
        // bytes allowed.
        EXPECT_FALSE(Lzrw1ExpandBlock(reinterpret_cast<const unsigned char*>(block.data()),
                                      block.size(), out.data(), 100))
            << c.name;
    }
}

TEST(Lzrw1, HeaderAndSizeErrors) {
    TOxelCompress codec;
    const std::string good = codec.CompressString("hello hello hello");
    const std::string lzh = Lzh("hello hello hello");
    struct Case {
        const char* name;
        std::string stream;
        const char* error;
    };
    // "length differs" declares 0x12 = 18 bytes where "hello hello hello" is 17. The blocks then
    // expand to a size that does not match, which gives the sizes error instead of the header
    // error.
    const Case cases[] = {
        {"no signature", "XXXX" + good.substr(4),
         "Lzrw1 decompression : input stream contains no valid header !"},
        {"short header", good.substr(0, 7),
         "Lzrw1 decompression : input stream contains no valid header !"},
        {"declared length above the limit",
         good.substr(0, 4) + FromHex("01 00 40 06") + good.substr(8),
         "Lzrw1 decompression : input stream contains no valid header !"},
        {"length differs", good.substr(0, 4) + FromHex("12 00 00 00") + good.substr(8),
         "Lzrw1 (decompression LZRW1/KH) : Original and compressed sizes do not match !"},
        {"blocks cut short", good.substr(0, good.size() - 2),
         "Lzrw1 (decompression LZRW1/KH) : Original and compressed sizes do not match !"},
        {"lzh length differs", lzh.substr(0, 4) + FromHex("ff 00 00 00") + lzh.substr(8),
         "Lzrw1 (LZH decompression) : Original and compressed sizes do not match !"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ErrorText([&] { codec.DecompressString(c.stream); }), c.error) << c.name;
    }
}

// Every codec gives back what it was given, around the chunk and advice boundaries.
TEST(Codecs, RoundTripsOnTextAndRandomBytes) {
    // Sizes sit on and around multiples of 32768 (98304 is three chunks), with 1 MiB as the
    // largest.
    const std::size_t sizes[] = {0, 1, 2, 17, 32767, 32768, 32769, 98303, 98304, 1 << 20};
    TOxelCompress fast;
    TOxelCompress good;
    good.SetCompressMode(Good);
    for (const std::size_t size : sizes) {
        for (const std::string& data : {test::RowText(size), test::RandomBytes(size)}) {
            EXPECT_EQ(fast.DecompressString(fast.CompressString(data)), data) << "lzrw1 " << size;
            EXPECT_EQ(good.DecompressString(good.CompressString(data)), data) << "lzh " << size;
            std::string zlib = data;
            // Level 1 is used. Both zlib calls work on the string in place.
            ZLibCompressString(zlib, 1);
            ZLibDecompressString(zlib);
            EXPECT_EQ(zlib, data) << "zlib " << size;
        }
    }
}

TEST(Lzh, CompressesTextAndDetectsTruncation) {
    const std::string text = test::RowText(50000);
    const std::string encoded = LzhEncode(text);
    EXPECT_LT(encoded.size(), text.size() / 3);
    EXPECT_EQ(LzhDecode(encoded, text.size()), text);
    // Half the encoded bytes, or none, cannot yield the declared size, so decoding returns
    // nullopt.
    EXPECT_EQ(LzhDecode(encoded.substr(0, encoded.size() / 2), text.size()), std::nullopt);
    EXPECT_EQ(LzhDecode("", 1), std::nullopt);
    EXPECT_EQ(ToHex(Lzh("").substr(0, 8)), "21 48 5a 4c 00 00 00 00");

    std::string counting;
    for (int i = 0; i < 30000; ++i) {
        counting += std::to_string(100000 + i) + "\n";
    }
    std::string countingDown(counting.rbegin(), counting.rend());
    // The inputs are leading blanks, which can match the blank-filled ring, a long run, a short
    // period, and long counting text forward and reversed.
    for (const std::string& data :
         {std::string("   leading blanks match the ring's start"), std::string(200, 'a'),
          std::string("abcabcabcab"), counting, countingDown}) {
        EXPECT_EQ(LzhDecode(LzhEncode(data), data.size()), data) << data.substr(0, 20);
    }
}

// The window's match is the longest its ring holds, the nearest 4036 bytes back at most, also
// when the absolute positions are renumbered.
TEST(LzhWindow, FindsTheLongestMatchInReach) {
    constexpr int ringSize = LzhWindow::ringSize;
    constexpr int lookAhead = LzhWindow::lookAhead;
    const std::string input = test::RowText(5000) + test::RandomBytes(1500) +
                              std::string(300, 'z') + test::RowText(3000, 7);
    // The stream as the ring sees it: blanks, then the input; the first string in the
    // dictionary is lookAhead bytes before the input.
    const std::string stream = std::string(ringSize - lookAhead, ' ') + input;
    // Brute-force reference: how many bytes match from positions a and b, capped at lookAhead.
    const auto common = [&](std::size_t a, std::size_t b) {
        int n = 0;
        while (n < lookAhead && stream[a + n] == stream[b + n]) {
            ++n;
        }
        return n;
    };
    // The window starts three laps before renumberAt, so renumbering of absolute positions happens
    // during the run.
    const std::uint32_t startLap = LzhWindow::renumberAt / ringSize - 3;
    LzhWindow window(input, startLap);
    std::size_t consumed = lookAhead;
    for (std::size_t at = ringSize - lookAhead; at + lookAhead <= stream.size(); ++at) {
        int longest = 0;
        // The reference searches back at most maxDistance bytes, and never before the first string
        // the dictionary holds (ringSize - 2 * lookAhead).
        const std::size_t oldest =
            std::max<std::size_t>(at - LzhWindow::maxDistance, ringSize - 2 * lookAhead);
        for (std::size_t from = oldest; from < at; ++from) {
            longest = std::max(longest, common(from, at));
        }
        // A match longer than 2 must equal the brute-force length, and its distance must reproduce
        // it. Shorter matches only need to stay at 2 or below.
        if (longest > 2) {
            ASSERT_EQ(window.MatchLength(), longest) << "at " << at;
            ASSERT_LE(window.MatchDistance(), static_cast<int>(LzhWindow::maxDistance));
            ASSERT_EQ(common(at - window.MatchDistance(), at), longest) << "at " << at;
        } else {
            ASSERT_LE(window.MatchLength(), 2) << "at " << at;
        }
        // The first lookAhead bytes of input are not fed through Advance. Past the end of input,
        // -1 is fed instead of a byte.
        window.Advance(consumed < input.size() ? static_cast<unsigned char>(input[consumed++])
                                               : -1);
    }
}

// Streams are expanded through buffers and strings in place: the same bytes, statuses and errors.
TEST(Lzrw1, StreamsExpandLikeStrings) {
    const std::string sizes =
        "Lzrw1 (decompression LZRW1/KH) : Original and compressed sizes do not match !";
    TOxelCompress strings;
    for (const std::string& data : {test::RowText(100000), test::RandomBytes(70000)}) {
        const std::string packed = strings.CompressString(data);
        // Each data set is tried intact, with its last 5 bytes cut, and with its declared length
        // replaced by 40000.
        const std::pair<std::string, std::string> cases[] = {
            {packed, "no exception"},
            {packed.substr(0, packed.size() - 5), sizes},
            {packed.substr(0, 4) + IntToBytes(40000) + packed.substr(8), sizes},
        };
        for (const auto& [stream, error] : cases) {
            MemoryStream input(stream);
            MemoryStream output;
            Tlzrw1 codec;
            codec.SetUseStream(true);
            codec.SetInputStream(&input);
            codec.SetOutputStream(&output);
            // The stream codec and the string API must give the same error text. On success they
            // must also give the same bytes and the same final status.
            EXPECT_EQ(ErrorText([&] { codec.Decompress(); }), error);
            std::string expanded;
            EXPECT_EQ(ErrorText([&] { expanded = strings.DecompressString(stream); }), error);
            if (error == "no exception") {
                EXPECT_EQ(output.Bytes(), data);
                EXPECT_EQ(expanded, data);
                EXPECT_EQ(codec.Status(), strings.Status());
            }
        }
    }
}

TEST(Lzrw1, AdviseByInputSize) {
    MemoryStream small(test::RowText(50000));
    Tlzrw1 codec;
    codec.SetUseStream(true);
    codec.SetInputStream(&small);
    codec.SetCompressMode(Fast);
    // A 50000-byte input is judged small: Advise returns false, switches the mode from Fast to
    // Good and says so in the status.
    EXPECT_FALSE(codec.Advise());
    EXPECT_EQ(codec.CompressMode(), Good);
    EXPECT_EQ(codec.Status(), "Lzrw1 recommends GOOD compression :  small file !!");

    MemoryStream repetitive(std::string(200000, 'r'));
    repetitive.SetPosition(10);
    codec.SetInputStream(&repetitive);
    EXPECT_TRUE(codec.Advise());
    // Advise starts from the stream's current position, 10, and puts the position back there
    // afterwards.
    EXPECT_EQ(repetitive.Position(), 10);
    EXPECT_EQ(codec.Status().rfind("Lzrw1 recommends FAST compression : ", 0), 0u)
        << codec.Status();

    MemoryStream noise(test::RandomBytes(200000));
    codec.SetInputStream(&noise);
    EXPECT_FALSE(codec.Advise());
    EXPECT_EQ(codec.Status(), "Lzrw1 recommends GOOD compression : 100%.");
}

TEST(Lzrw1, ReportsProgressAfterEachChunk) {
    TOxelCompress codec;
    std::vector<std::string> statuses;
    codec.OnStatus = [&](const std::string& status) {
        statuses.push_back(status);
    };
    codec.CompressString(std::string(40000, 'z'));
    // 40000 bytes are two chunks, giving two chunk statuses (the first after 32768 bytes in) and a
    // final success status.
    ASSERT_EQ(statuses.size(), 3u);
    EXPECT_EQ(statuses[0].rfind("(LZRW1/KH) Bytes in : 32768 Bytes out : ", 0), 0u) << statuses[0];
    EXPECT_EQ(statuses[2].rfind("Lzrw1 : inputstream successfully compressed at ", 0), 0u)
        << statuses[2];
}

TEST(Lzrw1, FileModeWritesAndCleansUp) {
    const auto dir = std::filesystem::temp_directory_path() / "oxel_lzrw1_test";
    std::filesystem::create_directories(dir);
    const std::string input = (dir / "in.txt").string();
    const std::string packed = (dir / "in.lz").string();
    const std::string unpacked = (dir / "out.txt").string();
    MemoryStream(test::RowText(70000)).SaveToFile(input);

    Tlzrw1 codec;
    codec.SetInputFile(input);
    codec.SetOutputFile(packed);
    codec.SetCompressMode(Auto);
    // A compressed file is longer than its 8-byte header.
    EXPECT_GT(codec.Compress(), 8);
    codec.SetInputFile(packed);
    codec.SetOutputFile(unpacked);
    EXPECT_EQ(codec.Decompress(), 70000);
    // The percentage is integer division: 70000 * 100 divided by the packed file size.
    EXPECT_EQ(codec.Status(), packed + " : Lzrw1 : successfully decompressed at " +
                                  std::to_string(70000 * 100 / std::filesystem::file_size(packed)) +
                                  "%");
    MemoryStream result;
    result.LoadFromFile(unpacked);
    EXPECT_EQ(result.Bytes(), test::RowText(70000));

    codec.SetInputFile(input); // not a compressed file
    EXPECT_EQ(ErrorText([&] { codec.Decompress(); }),
              input + " : Lzrw1 decompression : this file has no valid header !");
    // A failed decompression leaves no output file behind.
    EXPECT_FALSE(std::filesystem::exists(unpacked));
    codec.SetInputFile((dir / "missing").string());
    EXPECT_EQ(ErrorText([&] { codec.Compress(); }),
              "Lzrw1 (de)compression : Failed to open input file : " + (dir / "missing").string());
    std::filesystem::remove_all(dir);
}

TEST(ZLib, WholeStreamsAndTheirErrors) {
    std::string data = test::RowText(10000);
    ZLibCompressString(data, 1);
    // The first two bytes of a level-1 zlib stream.
    EXPECT_EQ(ToHex(data.substr(0, 2)), "78 01");
    std::string truncated = data.substr(0, data.size() / 2);
    EXPECT_EQ(ErrorText([&] { ZLibDecompressString(truncated); }),
              "Decompression error: buffer error");
    std::string garbage = "not zlib at all";
    EXPECT_EQ(ErrorText([&] { ZLibDecompressString(garbage); }), "Decompression error: data error");
    std::string empty;
    // An empty input gives the same buffer error as a cut one, while non-zlib text gives a data
    // error.
    EXPECT_EQ(ErrorText([&] { ZLibDecompressString(empty); }), "Decompression error: buffer error");
    std::string hooked = "abc";
    ZLibStringHook(hooked, true);
    ZLibStringHook(hooked, false);
    // Applying the hook with true and then with false gives back the original text.
    EXPECT_EQ(hooked, "abc");
}

TEST(ZLib, ExpansionStopsAtTheLimit) {
    // One byte more than ZLibMaxExpanded of zeros compresses small. Decompressing it must stop at
    // the limit with a buffer error.
    std::string bomb(ZLibMaxExpanded + 1, '\0');
    ZLibCompressString(bomb, 1);
    EXPECT_EQ(ErrorText([&] { ZLibDecompressString(bomb); }), "Decompression error: buffer error");
}

} // namespace
} // namespace oxel
