/*
 * Adds the "params" commands, which turn serialised param lists into JSON lines and JSON back into
 * a serialised list. Decode reads all of standard input and checks with CheckWhole and
 * BlockIsWhole that every item is complete in the chosen form. It then lets TOxelParamList parse
 * the input and prints one JSON object per item. Encode parses a JSON array, builds each item with
 * AddItem after checking its keys and value types, and writes the list out. Both read standard
 * input once, and every error surfaces as a thrown Exception message.
 */
#include "cli/commands.h"
#include "encoding/param_list.h"
#include "encoding/string_utils.h"
#include "platform/convert.h"
#include "platform/exceptions.h"

#include <iostream>
#include <nlohmann/json.hpp>

namespace oxel::cli {
namespace {

using nlohmann::json;

/// JSON text of bytes that need not be UTF-8: bad sequences become U+FFFD ("hex" is exact).
std::string Dump(const json& value) {
    // An indent of -1 keeps each object on one line, so Decode's output stays one item per line.
    // The replace handler matters because, with the default strict handler, dump would throw on
    // the first invalid UTF-8 byte instead of substituting it.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

/// Whether a block holds the five separated header fields and, in the forms that state it,
/// exactly as many value bytes as its V field says.
bool BlockIsWhole(std::string_view block, int format) {
    // Compact binary forms: the name ends at the first NUL, and three one-byte fields and a
    // four-byte length follow it.
    if (format >= plfCompactBinary && format < plfCompactText) {
        // Name 00, type, ParamType, null flag (1 byte each), V (4 bytes), value
        const std::size_t name = block.find('\0');
        // At least 7 bytes must follow the NUL (three flags plus V). For a name "ab", the block
        // needs 10 bytes or more.
        if (name == std::string_view::npos || block.size() - name - 1 < 7) {
            return false;
        }
        // The offset name + 5 is one past the 0-based index, the same convention as CheckWhole's
        // position + 1. It reaches the four bytes right after the three flags.
        const std::int32_t length = BytesToInt(block, static_cast<int>(name) + 5);
        // The value is what remains after the name, NUL, flags and V. Name "ab" with V 3 needs
        // 2+1+3+4+3 = 13 bytes, and 13-2-8 = 3. A negative V counts as 0.
        return std::max(length, 0) == static_cast<std::int32_t>(block.size() - name - 8);
    }
    std::size_t separators[5] = {};
    // Each search starts one past the previous separator, so five distinct 0x06 bytes are needed.
    // Any 0x06 inside the value after them is never looked at.
    for (std::size_t i = 0, at = 0; i < 5; ++i, ++at) {
        at = block.find('\x06', at);
        if (at == std::string_view::npos) {
            return false;
        }
        separators[i] = at;
    }
    // The other forms state no length to compare, so finding five separators is all that is
    // checked for them.
    if (format != plfStandard && format != plfTextLines) {
        return true;
    }
    // Name 06 DataType 06 ParamType 06 IsNull 06 V 06 value
    const auto length =
        TryStrToInt(block.substr(separators[3] + 1, separators[4] - separators[3] - 1));
    // A V that is not a number fails the block.
    return length && *length == static_cast<std::int32_t>(block.size() - separators[4] - 1);
}

/// Throws when text is not a whole param list in the form: the readers take whatever bytes
/// they get, so random bytes would decode to empty items.
void CheckWhole(std::string_view text, int format) {
    const std::string what = "standard input is not a param list in form " + std::to_string(format);
    int number = 0;
    // Text lines: one item per line. A CR before the LF is dropped so CRLF input passes, blank
    // lines are skipped, and lines are counted from 1 in messages.
    if (format == plfTextLines) {
        for (const std::string_view line : SplitAt(text, '\n')) {
            ++number;
            const std::string_view trimmed =
                !line.empty() && line.back() == '\r' ? line.substr(0, line.size() - 1) : line;
            if (!trimmed.empty() && !BlockIsWhole(trimmed, format)) {
                throw Exception(what + ": line " + std::to_string(number) + " is not an item");
            }
        }
        return;
    }
    // Other forms are a run of items, each led by a 4-byte length. Items are numbered from 0 in
    // messages, and empty input passes as an empty list.
    for (std::size_t position = 0; position < text.size(); ++number) {
        const std::int32_t length = BytesToInt(text, static_cast<int>(position) + 1);
        // Fails when fewer than 4 bytes remain, the length is negative, or the item would end past
        // the input. With 10 bytes left, a length of 6 fits and 7 does not.
        if (text.size() - position < 4 || length < 0 ||
            static_cast<std::size_t>(length) > text.size() - position - 4) {
            throw Exception(what + ": item " + std::to_string(number) +
                            " runs past the end of the input");
        }
        if (!BlockIsWhole(text.substr(position + 4, static_cast<std::size_t>(length)), format)) {
            throw Exception(what + ": item " + std::to_string(number) + " is malformed");
        }
        // Skips the prefix and the item to reach the next length.
        position += 4 + static_cast<std::size_t>(length);
    }
}

// The check runs before parsing because the list reader accepts any bytes. Output is gathered and
// written once, after every item has converted.
int Decode(CommandContext& context, int format) {
    const std::string text = ReadAll(context.in);
    CheckWhole(text, format);
    const auto list = TOxelParamList::CreateFromString(text, format);
    std::string lines;
    for (const auto& item : *list) {
        // "hex" carries the exact stored bytes, while "text" is the item's own string conversion
        // and passes through Dump's replacement.
        const json line = {{"name", item->Name()},
                           {"dataType", static_cast<int>(item->DataType())},
                           {"paramType", static_cast<int>(item->ParamType())},
                           {"isNull", item->IsNull()},
                           {"text", item->AsString()},
                           {"hex", BytesToHex(item->StoredValue())}};
        lines += Dump(line) + '\n';
    }
    context.out << lines;
    return 0;
}

// AddItem uses these types to refuse non-numeric text before SetAsText sees it.
bool IsWholeNumberType(TFieldType type) {
    return type == ftSmallint || type == ftInteger || type == ftWord || type == ftAutoInc ||
           type == ftLargeint;
}

/// Throws Exception naming the item and the problem.
void AddItem(TOxelParamList& list, const json& entry, std::size_t index) {
    // Items are named by their 0-based position in the array.
    const std::string where = "item " + std::to_string(index);
    if (!entry.is_object()) {
        throw Exception(where + " is not a JSON object");
    }
    // Any key outside the six known ones fails, so a misspelt key is reported rather than dropped.
    for (const auto& [key, value] : entry.items()) {
        if (key != "name" && key != "dataType" && key != "paramType" && key != "isNull" &&
            key != "text" && key != "hex") {
            throw Exception(where + " has an unknown key \"" + key + "\"");
        }
    }
    // An absent key gives the fallback. The range is checked on the 64-bit value before get<int>,
    // so 300 or -1 is refused for 0..255 rather than converted.
    const auto integerIn = [&](const char* key, int low, int high, int fallback) {
        if (!entry.contains(key)) {
            return fallback;
        }
        const json& value = entry.at(key);
        if (!value.is_number_integer() || value.get<long long>() < low ||
            value.get<long long>() > high) {
            throw Exception(where + ": \"" + key + "\" must be an integer from " +
                            std::to_string(low) + " to " + std::to_string(high));
        }
        return value.get<int>();
    };
    const auto stringAt = [&](const char* key) {
        if (!entry.at(key).is_string()) {
            throw Exception(where + ": \"" + std::string(key) + "\" must be a string");
        }
        return entry.at(key).get<std::string>();
    };
    if (!entry.contains("name") || !entry.contains("dataType")) {
        throw Exception(where + " needs \"name\" and \"dataType\"");
    }
    // "text" and "hex" both set the value, so only one is allowed. With neither, no value is set
    // here.
    if (entry.contains("text") && entry.contains("hex")) {
        throw Exception(where + " has both \"text\" and \"hex\"; give one");
    }
    if (entry.contains("isNull") && !entry.at("isNull").is_boolean()) {
        throw Exception(where + ": \"isNull\" must be true or false");
    }

    // All whole-entry checks run before Add. stringAt and integerIn can still throw after it, and
    // Encode then discards the whole list.
    TOxelParamItem& item = list.Add();
    item.SetName(stringAt("name"));
    // dataType and paramType are taken as raw codes from 0 to 255, and paramType defaults to
    // ptInput.
    item.SetDataType(static_cast<TFieldType>(integerIn("dataType", 0, 255, 0)));
    item.SetParamType(static_cast<TOxelParamType>(integerIn("paramType", 0, 255, ptInput)));
    if (entry.contains("text")) {
        const std::string text = stringAt("text");
        // The item's own conversion takes any text as a whole number (0 when it is none).
        if (IsWholeNumberType(item.DataType()) && !TryStrToInt64(text)) {
            throw Exception(where + ": \"" + text + "\" is not a whole number");
        }
        item.SetAsText(text);
    } else if (entry.contains("hex")) {
        // HexToBytes gives nothing for text that is not pairs of hex digits.
        const auto bytes = HexToBytes(stringAt("hex"));
        if (!bytes) {
            throw Exception(where + ": \"hex\" must be pairs of hexadecimal digits");
        }
        item.SetStoredValue(*bytes);
    }
    // isNull is applied last, after any value, and is false when absent. Its type was already
    // checked above.
    item.SetIsNull(entry.value("isNull", false));
}

int Encode(CommandContext& context) {
    // With allow_exceptions false, bad JSON comes back as a discarded value, which is reported
    // here instead of a parser exception escaping.
    const json entries = json::parse(ReadAll(context.in), nullptr, false);
    if (entries.is_discarded() || !entries.is_array()) {
        throw Exception("standard input is not a JSON array of items");
    }
    TOxelParamList list;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        AddItem(list, entries[i], i);
    }
    context.out << list.SaveToString(false);
    return 0;
}

} // namespace

void AddParamsCommands(CLI::App& program, CommandContext& context) {
    // require_subcommand(1) makes "params" alone an error, so decode or encode must follow it.
    CLI::App& params =
        *program.add_subcommand("params", "Serialised param lists")->require_subcommand(1);
    CLI::App& decode = *params.add_subcommand(
        "decode", "Read a serialised param list on standard input and print one JSON object per "
                  "item: name, dataType, paramType, isNull, text, hex. Bytes that are no list "
                  "in the form are an error.");
    // Held by shared_ptr because the parser writes the option into it and the run callback reads
    // it after this function has returned.
    auto format = std::make_shared<int>(plfStandard);
    decode
        .add_option("--format", *format,
                    "the serialised form: 0 standard, 1 text lines, 2 SQL-type text, 3 to 5 "
                    "compact binary, 6 compact text")
        ->check(CLI::Range(0, 6))
        ->option_text("N (default 0)");
    OnRun(decode, context, 0, [&context, format] { return Decode(context, *format); });

    CLI::App& encode = *params.add_subcommand(
        "encode", "Read a JSON array of items on standard input (name, dataType, optional "
                  "paramType and isNull, and text or hex) and write the standard form");
    OnRun(encode, context, 0, [&context] { return Encode(context); });
}

} // namespace oxel::cli
