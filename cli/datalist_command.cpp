/*
 * Adds "decode" under the datalist command. It reads a compact row image from standard input and
 * checks it with IsWholeImage before decoding, because the reader would accept any bytes. It then
 * prints the field names as one JSON array and one JSON array of cell texts per row. A run either
 * prints the whole list or throws before printing anything.
 */
#include "cli/commands.h"
#include "encoding/data_list.h"
#include "encoding/param_list.h"
#include "encoding/string_utils.h"

#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>

namespace oxel::cli {

namespace {

/// Whether image follows the layout to its last byte (the reader takes what it can of any
/// bytes, so that random input would read as an empty list).
bool IsWholeImage(std::string_view image) {
    // Reads a 4-byte integer at a zero-based offset, or nullopt if it would pass the end;
    // BytesToInt takes the position as at + 1.
    const auto int32At = [&](std::size_t at) -> std::optional<std::int64_t> {
        if (at + 4 > image.size()) {
            return std::nullopt;
        }
        return BytesToInt(image, static_cast<int>(at) + 1);
    };
    const auto sectionLength = int32At(0);
    const auto fieldCount = int32At(4);
    // The image starts with a section length, covering bytes 4 up to 4 + length, and a field
    // count; a count of 0 or a section running past the end is refused.
    if (!sectionLength || !fieldCount || *fieldCount <= 0 || *sectionLength < 4 ||
        static_cast<std::uint64_t>(*sectionLength) + 4 > image.size()) {
        return false;
    }
    const std::size_t sectionEnd = 4 + static_cast<std::size_t>(*sectionLength);
    // The field names start after the two counts and 16 bytes per field: 2 fields put the first
    // name at 8 + 32 = 40.
    std::size_t at = 8 + 16 * static_cast<std::size_t>(*fieldCount);
    for (std::int64_t i = 0; i < *fieldCount; ++i) {
        if (at + 2 > sectionEnd) {
            return false;
        }
        // Each name entry is a 2-byte length, low byte first, the bytes, then one more byte:
        // length bytes 3 and 0 advance by 2 + 3 + 1 = 6.
        at += 2 + static_cast<unsigned char>(image[at]) +
              256 * static_cast<std::size_t>(static_cast<unsigned char>(image[at + 1])) + 1;
    }
    const auto rowCount = int32At(sectionEnd);
    // The names must end exactly at the section end, where the row count follows.
    if (at != sectionEnd || !rowCount || *rowCount < 0) {
        return false;
    }
    at = sectionEnd + 4;
    for (std::int64_t row = 0; row < *rowCount; ++row) {
        const auto rowLength = int32At(at);
        // int32At succeeding means at + 4 <= size, so the subtraction cannot wrap; each row length
        // must fit in what remains.
        if (!rowLength || *rowLength < 0 ||
            static_cast<std::uint64_t>(*rowLength) > image.size() - at - 4) {
            return false;
        }
        at += 4 + static_cast<std::size_t>(*rowLength);
    }
    // Trailing bytes after the last row make the image invalid.
    return at == image.size();
}

} // namespace

void AddDataListDecode(CLI::App& datalist, CommandContext& context) {
    CLI::App& decode = *datalist.add_subcommand(
        "decode", "Read a compact row image on standard input and print the field names, then "
                  "one JSON array per row (null for NULL)");
    OnRun(decode, context, 0, [&context] {
        using nlohmann::json;
        const auto dump = [](const json& value) {
            // Text that is not valid UTF-8 is replaced rather than making dump throw.
            return value.dump(-1, ' ', false, json::error_handler_t::replace);
        };
        const std::string image = ReadAll(context.in);
        if (!IsWholeImage(image)) {
            throw Exception("standard input is not a compact row image");
        }
        const TOxelDataList list(image);
        json names = json::array();
        for (int i = 0; i < list.FieldCount(); ++i) {
            names.push_back(list.FieldName(list.FieldDescriptor(i)));
        }
        std::string text = dump(names) + '\n';
        for (int row = 0; row < list.RowCount(); ++row) {
            json cells = json::array();
            // A row that gives no param list prints as an empty array.
            if (const auto items = list.RowAsParamList(row, true)) {
                for (const auto& item : *items) {
                    cells.push_back(item->IsNull() ? json(nullptr) : json(item->AsString()));
                }
            }
            text += dump(cells) + '\n';
        }
        context.out << text;
        return 0;
    });
}

} // namespace oxel::cli
