/*
 * Reads rows back after an update so that clients receive the values the database filled in.
 * RefetchRequest parses the refetch text once and checks the mode, the table and every row's
 * condition by preparing it, all before the update runs. The update code then reports each row
 * statement through NoteStatement, and Collect reads the noted INSERT and UPDATE rows again,
 * adding a one-record dataset text and the record id for each row found. Inserted rows in mode 1
 * are read through one shared rowid statement; other rows are read by a select built from the
 * client's condition, which Prepare limits to one read-only statement. CellValue and
 * RowDataSetText turn a statement's current row into that dataset text.
 */
#include "server/refetch.h"

#include "dataset/custom_data_set.h"
#include "encoding/param_list.h"
#include "platform/convert.h"
#include "platform/exceptions.h"
#include "platform/variant.h"
#include "server/database.h"
#include "server/providers.h"
#include "server/result_encoding.h"
#include "server/server_limits.h"

#include <algorithm>

namespace oxel::server {

namespace {

// Items ahead of the pairs: table, database, autoincrement field, refetch fields, prime
// fields, mode and sequence.
constexpr int headItems = 7;
// Positions among the seven head items; only the table and the mode are read here.
constexpr int tableItem = 0;
constexpr int modeItem = 5;

std::int32_t IntegerOf(const TOxelParamItem& item, const std::string& what) {
    // The value is trimmed before parsing, so " 2 " reads as 2. A null item or text that is not an
    // integer throws, and the message names the setting or pair.
    const std::optional<std::int32_t> value = TryStrToInt(Trim(item.StoredValue()));
    if (item.IsNull() || !value) {
        throw EDatabaseError("Refetch text: " + what + " is not an integer");
    }
    return *value;
}

} // namespace

Variant CellValue(const Statement& row, int column, const ResultColumn& shape) {
    const Storage storage = row.ColumnStorage(column);
    // Whatever type the column declares, a stored NULL stays null.
    if (storage == Storage::Null) {
        return Variant::Null();
    }
    switch (shape.type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint:
        // Every integer type is read as an integer, whatever width the field type suggests.
        return Variant(row.Integer(column));
    case ftBoolean:
        // Text is read as a boolean when it is "true", "t" or "yes" in any case, or an integer
        // other than 0. "1" gives true; "no", "0" or "abc" gives false.
        if (storage == Storage::Text) {
            const std::string_view text = row.Bytes(column);
            return Variant(SameText(text, "true") || SameText(text, "t") || SameText(text, "yes") ||
                           TryStrToInt(text).value_or(0) != 0);
        }
        // A stored number is read as a float, and any nonzero value counts as true.
        return Variant(row.Float(column) != 0);
    case ftFloat:
    case ftCurrency:
    case ftBCD:
        return Variant(row.Float(column));
    case ftDate:
    case ftTime:
    case ftDateTime: {
        // Text is parsed as an SQL date and time; a stored number is taken as the day value as it
        // is.
        const std::optional<double> day = storage == Storage::Text
                                              ? ParseSqlDateTime(row.Bytes(column))
                                              : std::optional<double>(row.Float(column));
        // Text that does not parse gives a null value instead of an error.
        return day ? Variant::FromDateTime(*day) : Variant::Null();
    }
    default:
        // Every other type takes the cell's raw bytes.
        return Variant(row.Bytes(column));
    }
}

struct RefetchRequest::Row {
    std::int32_t recordId = 0;
    bool deleted = false;
    std::string read;    ///< the select by the row's condition; none for deleted rows and in mode 0
    std::string keyword; ///< of the statement that ran for it; "" before
    // Both stay 0 until NoteStatement runs, so Collect skips a row that was never noted, because
    // its changedRows is 0.
    std::int64_t changedRows = 0;
    std::int64_t insertedRowId = 0;
};

RefetchRequest::RefetchRequest(Database& db, std::string_view text) {
    // A text with more items than MaxRequestItems is refused while it is read.
    const auto list = TOxelParamList::CreateFromString(text, plfStandard, MaxRequestItems);
    const int count = list->Count();
    // After the 7 settings the items must form whole pairs: 11 items are 2 pairs, while 10 or 6
    // items are refused.
    if (count < headItems || (count - headItems) % 2 != 0) {
        throw EDatabaseError("Refetch text: " + std::to_string(count) +
                             " items, expected 7 settings followed by pairs of a row "
                             "condition and a record id");
    }
    const std::int32_t mode = IntegerOf((*list)[modeItem], "the mode");
    // Only 0, 1 and 2 map onto RefetchMode.
    if (mode < 0 || mode > 2) {
        throw EDatabaseError("Refetch text: unknown mode " + std::to_string(mode));
    }
    m_mode = static_cast<RefetchMode>(mode);
    // In mode 0 the table is not looked up, so its name does not need to exist.
    if (m_mode != RefetchMode::None) {
        const std::string tableName = (*list)[tableItem].AsString();
        // The table may be named as "main.<table>" or bare, in any case.
        const std::optional<Provider> table = FindServerDataSet(db, tableName);
        if (!table) {
            throw EDatabaseError("Refetch text: no table named " + tableName);
        }
        m_select = ProviderSelect(db, *table);
        if (m_mode == RefetchMode::AutoIncrement) {
            try {
                // Prepared once and reused for every inserted row in Collect. A failure here is
                // reported as the table having no autoincrement rowid.
                m_byRowId = db.Prepare(m_select + " WHERE " + db.RowIdCondition());
            } catch (const EDatabaseError& error) {
                throw EDatabaseError("Refetch text: table " + table->table +
                                     " has no autoincrement rowid: " + error.what());
            }
        }
    }
    for (int i = headItems; i < count; i += 2) {
        Row row;
        // The record id is the second item of each pair; pairs are counted from 1, so the pair at
        // item 9 is pair 2.
        row.recordId = IntegerOf((*list)[i + 1], "the record id of pair " +
                                                     std::to_string((i - headItems) / 2 + 1));
        const std::string& condition = (*list)[i].StoredValue();
        // Only the exact text "delete" marks a deleted row; its condition is never read.
        row.deleted = (*list)[i].AsString() == "delete";
        if (!row.deleted && m_mode != RefetchMode::None) {
            // Checked now, so that nothing runs for a bad text; prepared again when read, so
            // that a long text does not hold a statement per row meanwhile.
            row.read = m_select + condition;
            // Prepare's statement is dropped at once; only the check that it compiles is kept.
            Prepare(db, row);
        }
        m_rows.push_back(std::move(row));
    }
}

RefetchRequest::~RefetchRequest() = default;

// One row per pair, deleted rows included, so RowCount matches the row statements.
std::size_t RefetchRequest::RowCount() const {
    return m_rows.size();
}

std::int32_t RefetchRequest::RecordId(std::size_t row) const {
    // at() throws std::out_of_range for an index past the pairs; NoteStatement does the same.
    return m_rows.at(row).recordId;
}

void RefetchRequest::NoteStatement(std::size_t row, const std::string& keyword,
                                   std::int64_t changedRows, std::int64_t insertedRowId) {
    Row& noted = m_rows.at(row);
    noted.keyword = keyword;
    noted.changedRows = changedRows;
    noted.insertedRowId = insertedRowId;
}

void RefetchRequest::Collect(Database& db, TOxelParamList& values) {
    if (m_mode == RefetchMode::None) {
        return;
    }
    for (Row& row : m_rows) {
        // REPLACE counts as an insert, so in mode 1 its row is found by the row id it produced.
        const bool inserted = row.keyword == "INSERT" || row.keyword == "REPLACE";
        // Skipped: deleted rows, rows whose statement changed nothing, and rows whose keyword is
        // neither an insert nor UPDATE, an unnoted "" included.
        if (row.deleted || row.changedRows <= 0 || (!inserted && row.keyword != "UPDATE")) {
            continue;
        }
        std::unique_ptr<Statement> byKey;
        Statement* read = nullptr;
        // An UPDATE in mode 1 falls through to its condition read, because only inserts leave a
        // new row id.
        if (inserted && m_mode == RefetchMode::AutoIncrement) {
            read = m_byRowId.get();
            // The row id from NoteStatement is bound to the shared statement's first parameter.
            read->BindInteger(1, row.insertedRowId);
        } else if (!row.read.empty()) {
            // The condition's read is prepared again here, because the constructor kept no
            // statement.
            byKey = Prepare(db, row);
            read = byKey.get();
        } else {
            continue;
        }
        // When the read finds no row, nothing is added for this record.
        if (read->Step()) {
            values.AddValue(Variant(RowDataSetText(*read)));
            values.AddValue(Variant(row.recordId));
        }
        // Resetting lets the shared rowid statement be bound again for the next row.
        read->Reset();
    }
}

std::unique_ptr<Statement> RefetchRequest::Prepare(Database& db, const Row& row) {
    std::unique_ptr<Statement> statement;
    std::string_view tail;
    try {
        // The tail receives any text after the first complete statement; Prepare refuses the read
        // when it holds more than blanks.
        statement = db.Prepare(row.read, &tail);
    } catch (const EDatabaseError& error) {
        throw EDatabaseError("Refetch text: the condition of record " +
                             std::to_string(row.recordId) + " does not compile: " + error.what());
    }
    // Only the condition of one read is accepted: nothing the client appends may run a
    // statement of its own.
    if (!Trim(tail).empty() || !statement->ReadOnly()) {
        // The same error covers trailing statements and a read that would write.
        throw EDatabaseError("Refetch text: the condition of record " +
                             std::to_string(row.recordId) +
                             " is not a WHERE clause of one read-only select");
    }
    return statement;
}

std::string RowDataSetText(const Statement& statement) {
    // The statement is already on a row, so ShapeColumns is told a row is present.
    const std::vector<ResultColumn> columns = ShapeColumns(statement, true);
    TOxelDataSet row;
    std::vector<Variant> values;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const int column = static_cast<int>(i);
        std::int32_t size = columns[i].size;
        if (columns[i].type == ftString && statement.ColumnStorage(column) == Storage::Text) {
            // SQLite keeps longer texts than a column declares; the record must hold them whole.
            size = std::max<std::int32_t>(
                {size, 1, static_cast<std::int32_t>(statement.Bytes(column).size())});
        }
        // Each column becomes a typed field, in the statement's column order.
        row.AddFastField(columns[i].name, columns[i].type, size);
        values.push_back(CellValue(statement, column, columns[i]));
    }
    row.Open();
    // The dataset text holds exactly this one record.
    row.AppendRecord(values);
    return DataSetToString(&row);
}

} // namespace oxel::server
