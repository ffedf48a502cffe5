/*
 * Checks the in-memory byte stream: writing past the end, short reads, whole-stream copies and
 * file round trips.
 */
#include "platform/exceptions.h"
#include "platform/memory_stream.h"

#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>

namespace oxel {
namespace {

TEST(MemoryStream, WritesPastTheEndFillWithZeros) {
    MemoryStream stream;
    // Writing at position 3 of an empty stream zero-fills bytes 0 to 2 before the data.
    stream.SetPosition(3);
    stream.WriteBuffer("ab", 2);
    EXPECT_EQ(stream.Bytes(), std::string("\0\0\0ab", 5));
    EXPECT_EQ(stream.Position(), 5);
}

TEST(MemoryStream, ReadBufferRefusesShortReads) {
    MemoryStream stream("abc");
    char buffer[4];
    stream.SetPosition(1);
    // Read returns the 2 bytes that remain after position 1, while ReadBuffer throws instead of
    // filling part of the buffer.
    EXPECT_EQ(stream.Read(buffer, 4), 2u);
    stream.SetPosition(1);
    EXPECT_THROW(stream.ReadBuffer(buffer, 4), EStreamError);
}

TEST(MemoryStream, CopyFromWithZeroCountCopiesTheWholeSource) {
    MemoryStream source("hello");
    source.SetPosition(4);
    MemoryStream target;
    // A count of 0 copies all 5 bytes from the start, even though the source sits at position 4.
    EXPECT_EQ(target.CopyFrom(source, 0), 5);
    EXPECT_EQ(target.Bytes(), "hello");
}

TEST(MemoryStream, SavesAndLoadsFilesByteExact) {
    const auto path = std::filesystem::temp_directory_path() / "oxel_memory_stream_test.bin";
    // NUL, CR LF and 0xFF are included so that any byte change on save or load fails the
    // comparison.
    const std::string bytes("a\0\r\n\xff", 5);
    MemoryStream(bytes).SaveToFile(path.string());
    MemoryStream loaded;
    loaded.LoadFromFile(path.string());
    std::filesystem::remove(path);
    EXPECT_EQ(loaded.Bytes(), bytes);
    EXPECT_THROW(loaded.LoadFromFile(path.string()), EStreamError);
}

} // namespace
} // namespace oxel
