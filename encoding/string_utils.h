#pragma once

// Small routines over byte strings shared by the codecs, the envelope and the datasets.
// Strings hold bytes (zero bytes allowed); positions count from 1; integers are little-endian.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace oxel {

class MemoryStream;
class Stream;

// Binary encodings.

/// The 4-byte signed length of data, then data.
std::string AddLengthPrefix(std::string_view data);
/// The 4 bytes of value.
std::string IntToBytes(std::int32_t value);
/// The integer in the 4 bytes from position pos; bytes past the end of text count as zero.
std::int32_t BytesToInt(std::string_view text, int pos);
std::int32_t WordToInt(std::uint16_t value);
std::uint16_t IntToWord(std::int32_t value);
/// 0x05, then the 8 bytes of the IEEE 754 double.
std::string FloatToBytes(double value);
/// The double of a 9-byte text tagged 0x05 or of exactly 8 bytes; 0 for any other text.
double BytesToFloat(std::string_view text);
/// The integer of a 5-byte text tagged 0x06; 0 for any other text.
std::int32_t TaggedBytesToInt(std::string_view text);

// Strings and streams.

/// Writes text at the stream's position, then rewinds the stream.
void StringToStream(std::string_view text, Stream& stream);
std::unique_ptr<MemoryStream> StringToMemoryStream(std::string_view text);
/// The whole stream from its start, leaving the position at the end; empty for no stream.
std::string StreamToString(Stream* stream);

// Numbers.

/// The integer conversion, giving 0 instead of an error.
std::int32_t StrToIntSafe(std::string_view text);
std::int64_t StrToInt64Safe(std::string_view text);
/// StrToIntSafe of count characters of text from position from.
std::int32_t CopyToInt(std::string_view text, int from, int count);
/// 0 for empty text; otherwise the float conversion, which throws EConvertError.
double TextToFloat(std::string_view text);

// Search and fields.

/// Characters count from index; an index below 1 counts from 1. Never reads past the end.
std::string_view CopyText(std::string_view text, int index, int count);
/// Position of the n-th ch; 0 when text is empty, n is 0 or there are fewer.
int PosOfNth(std::string_view text, char ch, int n);
/// First occurrence of pattern at or after position |start|; "?" in pattern matches any byte,
/// and a negative start folds ASCII case. 0 when not found or any input is empty or start is 0.
int PosFrom(std::string_view text, std::string_view pattern, int start);
/// Replaces every occurrence of pattern, resuming the search after each replacement.
void ReplaceAll(std::string& text, std::string_view pattern, std::string_view replacement);
/// Field 0 is the text before the first sep; field k the text between the k-th sep and the
/// next one. Empty when the closing sep is missing.
std::string FieldByIndex(std::string_view text, int index, char sep);
/// The text after the first sep; all of text when sep does not occur.
std::string TextAfter(std::string_view text, std::string_view sep);
/// The text before the first sep; empty when sep does not occur.
std::string TextBefore(std::string_view text, std::string_view sep);
/// Sub occurs in text, ignoring ASCII case; false for an empty sub.
bool ContainsText(std::string_view text, std::string_view sub);

// Hexadecimal.

/// Lower-case hex digit pairs, separator between pairs.
std::string BytesToHex(std::string_view bytes, std::string_view separator = "");
/// Bytes from hex digit pairs; blanks between pairs are skipped. nullopt for anything else.
std::optional<std::string> HexToBytes(std::string_view hex);

// Identity; each name is at most 255 bytes, empty when the system cannot tell.

std::string ComputerName();
std::string LoginUserName();
std::string NetworkUserName();
/// LoginUserName "." NetworkUserName "." ComputerName.
std::string ClientIdentity();

// Bit sets of 32 bits; bit numbers are taken modulo 32.

bool BitIsSet(std::uint32_t set, int bit);
void SetBit(std::uint32_t& set, int bit);
void ClearBit(std::uint32_t& set, int bit);

} // namespace oxel
