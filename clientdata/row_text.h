#pragma once

// The two texts a server sends for a result: the field definitions, which become FastFields
// lines, and the rows, which are stored straight into a dataset's record store. Nothing here
// talks to a socket: the client dataset hands the texts in as they arrive.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace oxel {

class TOxelCustomDataSet;

/// FastFields lines ("Name,Type,Size") from a field-definition text.
///
/// | bytes                   | meaning                                                    |
/// |-------------------------|------------------------------------------------------------|
/// | entry #4                | one column; text after the last #4 is ignored              |
/// | name #2 type #2 size #2 | the parts of an entry; a part without its closing #2 is    |
/// |                         | empty, parts past the third are ignored                    |
///
/// A type of 23 or 24, or below 1 (text that is no number counts as 0), becomes 1 (string); a
/// size below 1 becomes 25. Entries may be of any length.
std::vector<std::string> FastFieldsFromFieldDefs(std::string_view text);

/// The most bytes of record images one row text may add: 1 GiB. Every row costs one record
/// image (the store's record length, at most 64 KiB) however short its text, so this bounds
/// what a text of empty rows can make a dataset take.
inline constexpr std::size_t MaxRowTextLoadBytes = std::size_t{1} << 30;

/// The dataset a row text is loaded into, and what the load needs of it.
struct RowTextTarget {
    TOxelCustomDataSet& dataSet;
    /// The id of each new record (the dataset's next record id), so that ids never repeat.
    std::function<std::int32_t()> newRecordId;
    /// Told the number of bytes read after each row; may be empty.
    std::function<void(std::size_t)> progress;
    /// Whether an open dataset reads its records again at the end; off while the load runs
    /// inside a record read of the dataset itself.
    bool readAgain = true;
};

/// Loads a row text into the target's record store in one pass and returns the number of
/// records it added. A packet indicator of 0 or more replaces the records the store holds; a
/// negative one appends to them.
///
/// | bytes                    | meaning                                                   |
/// |--------------------------|-----------------------------------------------------------|
/// | #2                       | ends a column's value                                     |
/// | #4                       | ends a row; a row that is exactly "NULL" ends the data    |
/// | #5 + 8 bytes             | a little-endian IEEE double, added to the value as        |
/// |                          | decimal text with at most 15 fraction digits              |
/// | #6 + 4 bytes d + d bytes | a blob of the row (d <= 0: nothing); the value gets the   |
/// |                          | blob's index in its row, from 0                           |
/// | any other byte           | part of the value                                         |
///
/// The k-th value of a row goes to the store's k-th column; missing values are empty, values
/// past the last column are ignored. A value that is exactly #3 is null, whatever the type.
/// Otherwise, by the column's type:
/// - string, fixed char, wide string, GUID: the text;
/// - small integer, word, integer, autoinc, large integer: the decimal number (0 for other
///   text), cut to the column's width;
/// - boolean: true exactly for "1";
/// - float, currency, BCD: the decimal number with the settings' separator (0 for other text);
/// - date, time, date-time: the same number, days since 1899-12-30, in the store's form;
/// - bytes: the blob the value names, in the slot; blob-stored types: the blob the value names,
///   put into the blob store; an empty value leaves them null;
/// - other types: nothing.
/// A value that is exactly one #5 double reaches float, date and time columns with its binary
/// value, not through its text.
///
/// The indexes are rebuilt and the aggregates recomputed once, after the last row; an open
/// dataset is then read again at its cursor (rebuilding an index asks the dataset to fetch all
/// its records first). Call it in browse state or while closed. When no store exists yet, it is
/// built from the dataset's fields first.
///
/// Throws EDatabaseError naming the cause, and leaves the dataset's records and blobs as they
/// were, when an escape runs past the end of the text, a blob value names no blob of its row,
/// or the records would take more than MaxRowTextLoadBytes.
int LoadRowText(const RowTextTarget& target, std::int32_t packetIndicator, std::string_view text);

} // namespace oxel
