/*
 * Runs the params, codec, dataset dump and datalist decode commands through RunCommand, passing
 * bytes on standard input and checking the exact standard output, error text and exit status. The
 * params tests build one item by hand in the standard form. The decode test reads that item and
 * the encode test writes it back, so the shared rowsToReturn string ties both directions together.
 * Each group also feeds truncated, padded or malformed input and expects status 1 with a "zephnet:
 * " message, while status 2 is kept for usage errors.
 */
#include "cli/commands.h"
#include "dataset/custom_data_set.h"
#include "dataset/framework/field.h"
#include "encoding/string_utils.h"
#include "tests/support/hex.h"
#include "tests/support/run_command.h"

#include <gtest/gtest.h>
#include <sstream>

namespace oxel::cli {
namespace {

using Result = test::CommandResult;
using test::RunCommand;

// One item in the standard form, with a four-byte length prefix written by hand. AddLengthPrefix
// writes the same kind of prefix for the other items in the encode test. After the prefix come
// name, dataType, paramType, isNull, byte count and data, separated by \x06. Here they are
// RowsToReturn, 3, 1, 0, 2 and "10". Each literal is split after \x06 so that the following digit
// is not read as part of the hex escape.
const std::string rowsToReturn = test::FromHex("17 00 00 00") + "RowsToReturn\x06"
                                                                "3\x06"
                                                                "1\x06"
                                                                "0\x06"
                                                                "2\x06"
                                                                "10";

// Decode prints one JSON object per item with its keys in sorted order. "hex" holds the raw data
// bytes ("10" is 31 30) and "text" holds the same bytes as text.
TEST(ParamsCommand, DecodePrintsOneJsonLinePerItem) {
    const Result result = RunCommand(RunZephnet, {"params", "decode"}, rowsToReturn);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(
        result.out,
        R"({"dataType":3,"hex":"3130","isNull":false,"name":"RowsToReturn","paramType":1,"text":"10"})"
        "\n");
}

TEST(ParamsCommand, DecodeOtherFormsAndBytesThatAreNotText) {
    const std::string compact = AddLengthPrefix(std::string("B\0\x0b\x01\0\x02\0\0\0\xff\x00", 11));
    const Result result = RunCommand(RunZephnet, {"params", "decode", "--format", "4"}, compact);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out,
              "{\"dataType\":15,\"hex\":\"ff00\",\"isNull\":false,\"name\":\"B\",\"paramType\":1,"
              "\"text\":\"\xef\xbf\xbd\\u0000\"}\n");
}

// The expected output is built from the input items. Items may give their data as "text" or "hex".
// RowsToReturn and N omit paramType and come out with 1. An item with isNull true gets flag 1 and
// zero data bytes. The first item must equal rowsToReturn byte for byte, so encode and decode
// agree on the same form.
TEST(ParamsCommand, EncodeWritesTheStandardForm) {
    const Result result = RunCommand(RunZephnet, {"params", "encode"},
                                     R"([{"name":"RowsToReturn","dataType":3,"text":"10"},
                                  {"name":"F","dataType":6,"hex":"05000000000000f83f","paramType":2},
                                  {"name":"N","dataType":1,"isNull":true}])");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, rowsToReturn +
                              AddLengthPrefix("F\x06"
                                              "6\x06"
                                              "2\x06"
                                              "0\x06"
                                              "9\x06" +
                                              test::FromHex("05000000000000f83f")) +
                              AddLengthPrefix("N\x06"
                                              "1\x06"
                                              "1\x06"
                                              "1\x06"
                                              "0\x06"));
}

// Each bad item is reported with status 1, an exact message and empty output. Most messages name
// the item by its zero-based index. Conversion failures, such as dataType 6 with text "x", carry
// the field name and their own wording instead.
TEST(ParamsCommand, BadInputIsReportedWithStatusOne) {
    struct Case {
        const char* input;
        const char* error;
    };
    const Case cases[] = {
        {"{", "zephnet: standard input is not a JSON array of items\n"},
        {R"([{"name":"A"}])", "zephnet: item 0 needs \"name\" and \"dataType\"\n"},
        {R"([{"name":"A","dataType":300}])",
         "zephnet: item 0: \"dataType\" must be an integer from 0 to 255\n"},
        {R"([{"name":"A","dataType":1,"text":"x","hex":"00"}])",
         "zephnet: item 0 has both \"text\" and \"hex\"; give one\n"},
        {R"([{"name":"A","dataType":1,"hex":"0g"}])",
         "zephnet: item 0: \"hex\" must be pairs of hexadecimal digits\n"},
        {R"([{"name":"A","dataType":6,"text":"x"}])", "zephnet: Unable to call SetAsText for A\n"},
        {R"([{"name":"A","dataType":1,"colour":"red"}])",
         "zephnet: item 0 has an unknown key \"colour\"\n"},
        {R"([1])", "zephnet: item 0 is not a JSON object\n"},
        {R"([{"name":"A","dataType":3,"text":"abc"}])",
         "zephnet: item 0: \"abc\" is not a whole number\n"},
    };
    for (const auto& c : cases) {
        const Result result = RunCommand(RunZephnet, {"params", "encode"}, c.input);
        EXPECT_EQ(result.status, 1) << c.input;
        EXPECT_EQ(result.err, c.error) << c.input;
        EXPECT_EQ(result.out, "") << c.input;
    }
    // A format number that is not accepted is a usage error (status 2), even with empty input.
    EXPECT_EQ(RunCommand(RunZephnet, {"params", "decode", "--format", "7"}, "").status, 2);
    // Bytes that are no list in the form are refused, whatever is cut or added.
    for (const std::string& bytes :
         {rowsToReturn.substr(0, rowsToReturn.size() - 1), rowsToReturn + "x",
          std::string("\x05\0\0\0abcde"), std::string("\xff\xff\xff\xff")}) {
        const Result refused = RunCommand(RunZephnet, {"params", "decode"}, bytes);
        EXPECT_EQ(refused.status, 1) << test::ToHex(bytes);
        EXPECT_EQ(refused.out, "");
        EXPECT_EQ(refused.err.rfind("zephnet: standard input is not a param list in form 0", 0), 0u)
            << refused.err;
    }
    EXPECT_EQ(RunCommand(RunZephnet, {"params"}, "").status, 2);
    // With --format 6, the same \x06-separated fields fail with status 1 when a field that must be
    // a number holds "x".
    const Result compactText = RunCommand(RunZephnet, {"params", "decode", "--format", "6"},
                                          AddLengthPrefix("A\x06"
                                                          "x\x06"
                                                          "0\x06"
                                                          "0\x06"
                                                          "0\x06"));
    EXPECT_EQ(compactText.status, 1);
    EXPECT_EQ(compactText.err, "zephnet: 'x' is not a valid integer value\n");
}

TEST(CodecCommand, EveryCodecRoundTripsAndBadInputFails) {
    // The embedded zero and ff bytes check that binary data passes through unchanged. The 100
    // repeated characters give the compressors something to shrink, and the test also requires
    // that the encoded bytes differ from the input.
    const std::string data = std::string("row text\0\xff", 10) + std::string(100, 'x');
    for (const Arguments& codec : std::initializer_list<Arguments>{{"lzrw1"},
                                                                   {"lzh"},
                                                                   {"zlib"},
                                                                   {"des", "--key", "secret"},
                                                                   {"shift"},
                                                                   {"shift", "--key", "7"}}) {
        Arguments encode{"codec", codec[0], "encode"};
        Arguments decode{"codec", codec[0], "decode"};
        // Codecs listed with a key have three entries. The same "--key value" pair is appended to
        // both the encode and the decode call so that the two match.
        if (codec.size() == 3) {
            encode.insert(encode.end(), {codec[1], codec[2]});
            decode.insert(decode.end(), {codec[1], codec[2]});
        }
        const Result packed = RunCommand(RunZephnet, encode, data);
        ASSERT_EQ(packed.status, 0) << codec[0] << packed.err;
        EXPECT_NE(packed.out, data) << codec[0];
        EXPECT_EQ(RunCommand(RunZephnet, decode, packed.out).out, data) << codec[0];
    }
    const Result noKey = RunCommand(RunZephnet, {"codec", "des", "encode"}, "x");
    EXPECT_EQ(noKey.status, 1);
    EXPECT_EQ(noKey.err, "zephnet: DES key not set\n");
    const Result corrupt = RunCommand(RunZephnet, {"codec", "lzrw1", "decode"}, "garbage");
    EXPECT_EQ(corrupt.status, 1);
    EXPECT_EQ(corrupt.err,
              "zephnet: Lzrw1 decompression : input stream contains no valid header !\n");
    EXPECT_EQ(RunCommand(RunZephnet, {"codec", "rot13", "encode"}, "").status, 2);
    // A shift key of 300 is refused when the command runs (status 1), not during option parsing.
    EXPECT_EQ(RunCommand(RunZephnet, {"codec", "shift", "encode", "--key", "300"}, "").status, 1);
}

TEST(DataSetCommand, DumpsFieldsRecordsAndBlobs) {
    TOxelDataSet dataSet;
    // Each line is name, type and size. The dump below shows the resulting offsets as running sums
    // of the sizes: 0, 4, 12 and 32.
    dataSet.FastFields().SetText("LogID,3,0\nDT,11,0\nMsg,1,20\nNotes,16,0\n");
    dataSet.Open();
    dataSet.Append();
    dataSet.FieldByName("LogID").SetAsInteger(7);
    dataSet.FieldByName("Msg").SetAsString("abc");
    dataSet.FieldByName("Notes").SetAsString("memo");
    dataSet.Post();
    const Result result = RunCommand(RunZephnet, {"dataset", "dump"}, DataSetToString(&dataSet));
    EXPECT_EQ(result.status, 0) << result.err;
    // DT is never set and prints null. The Notes cell holds 1, the id of the blob entry, which
    // lists field 4 (Notes counted from 1) and the hex of "memo".
    EXPECT_EQ(
        result.out,
        R"({"blobs":[{"field":4,"hex":"6d656d6f","id":1}],"fields":[{"name":"LogID","offset":0,"size":4,"type":3},)"
        R"({"name":"DT","offset":4,"size":8,"type":11},{"name":"Msg","offset":12,"size":20,"type":1},)"
        R"({"name":"Notes","offset":32,"size":4,"type":16}],"records":[{"id":1,"values":[7,null,"abc",1]}]})"
        "\n");
    // Empty input dumps three empty lists instead of failing.
    EXPECT_EQ(RunCommand(RunZephnet, {"dataset", "dump"}, "").out,
              R"({"blobs":[],"fields":[],"records":[]})"
              "\n");
    // Keeping only the first 50 bytes of a valid image must fail with a stream read error, not
    // give a partial dump.
    const Result broken =
        RunCommand(RunZephnet, {"dataset", "dump"}, DataSetToString(&dataSet).substr(0, 50));
    EXPECT_EQ(broken.status, 1);
    EXPECT_EQ(broken.err, "zephnet: Stream read error\n");
    EXPECT_EQ(RunCommand(RunZephnet, {"dataset", "dump", "/no/such/file"}, "").err,
              "zephnet: Unable to load from /no/such/file\n");
}

TEST(DataListCommand, PrintsNamesThenRows) {
    std::string section = IntToBytes(2);
    section +=
        std::string("\x03") + std::string(15, '\0') + std::string("\x0a") + std::string(15, '\0');
    section += std::string("\x02\0Id\0\x04\0Name\0", 12);
    const std::string row =
        std::string("\0\0\x04\0", 4) + IntToBytes(7) + std::string("\0\0\xff\xff", 4);
    const std::string image =
        AddLengthPrefix(section) + IntToBytes(2) + AddLengthPrefix(row) + IntToBytes(0);
    const Result result = RunCommand(RunZephnet, {"datalist", "decode"}, image);
    EXPECT_EQ(result.status, 0);
    // Expected output: the field names first, then the one row with 7 as text and the second cell
    // as null, then an empty array.
    EXPECT_EQ(result.out, "[\"Id\",\"Name\"]\n[\"7\",null]\n[]\n");
    const Result junk = RunCommand(RunZephnet, {"datalist", "decode"}, "junk");
    EXPECT_EQ(junk.status, 1);
    EXPECT_EQ(junk.out, "");
    EXPECT_EQ(junk.err, "zephnet: standard input is not a compact row image\n");
    // Cut anywhere, the image is refused rather than read as fewer rows.
    for (std::size_t size = 0; size < image.size(); ++size) {
        EXPECT_EQ(RunCommand(RunZephnet, {"datalist", "decode"}, image.substr(0, size)).status, 1)
            << size;
    }
}

} // namespace
} // namespace oxel::cli
