#pragma once

// How a statement's result travels to the client: field definitions and row text for
// datasets, and the compact forms that small-device requests use.

#include "platform/field_type.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace oxel::server {

class Statement;

/// One column of a result as the client sees it.
struct ResultColumn {
    std::string name;
    TFieldType type = ftString;
    std::int32_t size = 0; ///< characters for strings; 0 otherwise
};

/// The field type a declared SQLite type maps to; nullopt for an empty declaration.
/// Strings take their declared size, or 255.
std::optional<ResultColumn> ColumnFromDeclaredType(std::string_view declaredType);

/// The statement's columns: by declared type, or for expressions by the value in the current
/// row (hasRow), or as strings when there is no row.
std::vector<ResultColumn> ShapeColumns(const Statement& statement, bool hasRow);

/// Field definitions: per column name #2 type #2 size #2, then #4.
std::string FieldDefsText(const std::vector<ResultColumn>& columns);

/// The field properties stream (dataset/field_properties.h) that describes the columns: display
/// labels from their names ("first_name" shows as "First name"), display widths of strings
/// from their declared sizes, up to 80.
std::string FieldPropertiesStream(const std::vector<ResultColumn>& columns);

/// Marks the end of the row text.
inline constexpr std::string_view EndOfRows{"NULL\x04", 5};

/// Appends the current row: values separated by #2, the row ended by #4; nulls #3, floats and
/// date-times #5 with a little-endian double, blobs and memos #6 with a length. Throws
/// EDatabaseError for a text that the format cannot carry (bytes 2 to 6, or a lone "NULL"
/// that would read as the end of the rows).
void AppendRowText(std::string& out, const Statement& statement,
                   const std::vector<ResultColumn>& columns);

/// A SQL date, date-time or time text as a day number (days since 1899-12-30, the time as the
/// fraction); nullopt when it is none of these.
std::optional<double> ParseSqlDateTime(std::string_view text);

// ---- compact forms ----

/// The compact type code a column travels with: 3 integer, 4 boolean, 6 float, 7 date,
/// 8 time, 9 date-time, 10 text, 11 blob.
int CompactTypeOf(TFieldType type);

/// The cell's value bytes in the compact layout of its type; nullopt for null.
std::optional<std::string> CompactValue(const Statement& statement, int column, int compactType);

/// Appends one item of a param list in the compact binary form, as an input item.
void AppendCompactItem(std::string& out, std::string_view name, int compactType,
                       const std::optional<std::string>& value);

/// Builds the compact row list image: field section, then the rows added one by one.
class DataListImageWriter {
public:
    explicit DataListImageWriter(const std::vector<ResultColumn>& columns);
    /// Adds the statement's current row. Throws EDatabaseError for a cell above 65534 bytes.
    void AddRow(const Statement& statement);
    /// Bytes of the image so far.
    std::size_t Size() const { return m_image.size(); }
    std::string Finish();

private:
    std::vector<int> m_compactTypes;
    std::string m_image;
    std::size_t m_rowCountAt = 0;
    std::int32_t m_rowCount = 0;
};

} // namespace oxel::server
