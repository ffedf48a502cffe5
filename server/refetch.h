#pragma once

// Reading back the rows an update wrote, so that the client gets the values the database
// filled in (an autoincrement key, defaults, triggers' work).

#include "platform/variant.h"
#include "server/result_encoding.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace oxel {
class TOxelParamList;
}

namespace oxel::server {

class Database;
class Statement;

/// How the rows are found again: 1 by the row id an INSERT gave (the autoincrement key), 2 by
/// the key columns' current values.
enum class RefetchMode { None = 0, AutoIncrement = 1, PrimeKey = 2 };

/// The refetch text of an update: a param list of UpdateTableName, DataBase,
/// AutoIncrementField, RefetchOnInsert, PrimeFields, the mode and OracleSequence, then a pair
/// per row statement: "delete" and the record id, or the key's WHERE clause and the record id.
class RefetchRequest {
public:
    /// Reads text and, unless the mode is 0, prepares the read of every row; throws
    /// EDatabaseError naming what is wrong, before anything has run. A WHERE clause must make
    /// "SELECT * FROM <table>" exactly one statement that changes nothing.
    RefetchRequest(Database& db, std::string_view text);
    ~RefetchRequest();
    RefetchRequest(const RefetchRequest&) = delete;
    RefetchRequest& operator=(const RefetchRequest&) = delete;

    RefetchMode Mode() const { return m_mode; }
    /// The pairs: one per row statement.
    std::size_t RowCount() const;
    std::int32_t RecordId(std::size_t row) const;
    /// Notes what row's statement did: the keyword it began with, the rows it changed and the
    /// row id right after it.
    void NoteStatement(std::size_t row, const std::string& keyword, std::int64_t changedRows,
                       std::int64_t insertedRowId);
    /// Reads back every noted INSERT and UPDATE row that changed something (nothing in mode
    /// 0) and adds the pairs (dataset text of the row, record id); a row no longer there is
    /// left out.
    void Collect(Database& db, TOxelParamList& values);

private:
    struct Row;

    /// The row's read; throws EDatabaseError unless it is one read-only select.
    static std::unique_ptr<Statement> Prepare(Database& db, const Row& row);

    RefetchMode m_mode = RefetchMode::None;
    std::string m_select; ///< every row of the table
    std::unique_ptr<Statement> m_byRowId;
    std::vector<Row> m_rows;
};

/// The cell as the column's type reads it, converted as a select's rows convert it.
Variant CellValue(const Statement& row, int column, const ResultColumn& shape);

/// The current row of statement as a dataset text with one record: the columns typed as a
/// result's columns are.
std::string RowDataSetText(const Statement& statement);

} // namespace oxel::server
