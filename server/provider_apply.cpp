/*
 * Turns a client dataset's update package into parameterized INSERT, UPDATE and DELETE statements
 * for its provider's table, runs them in one transaction, and answers with refetched rows and a
 * broadcast of the committed changes. ApplyProviderPackage and ApplyProviderTransaction build one
 * PackagePlan per dataset. Each plan's constructor parses the package items, reads the old and new
 * rows, and plans at most one statement per old row. ApplyPlans flattens all plans' statements
 * into one step list for RunSteps, and each step calls RunPlanned. Afterwards each plan gets its
 * slice of the shared outcome vector, found by firstStep, through Note, then Refetch, then
 * Broadcast.
 */
#include "server/provider_apply.h"

#include "dataset/custom_data_set.h"
#include "dataset/framework/field.h"
#include "encoding/param_list.h"
#include "platform/convert.h"
#include "platform/date_time.h"
#include "platform/exceptions.h"
#include "platform/field_type_traits.h"
#include "server/apply_updates.h"
#include "server/database.h"
#include "server/message_log.h"
#include "server/providers.h"
#include "server/refetch.h"
#include "server/result_encoding.h"
#include "server/server_limits.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>

namespace oxel::server {

namespace {

// The items of an update package, in order.
enum PackageItem {
    // Indices into the package's parameter list; the constructor rejects a package with fewer than
    // packageItems (nine) items.
    piTable,
    piPrimeFields,
    piSQLOptions,
    piOldValues,
    piNewValues,
    piAutoIncrementField,
    piRefetchOnInsert,
    piUpdateMode,
    piExcluded,
    packageItems
};

// Which old values the WHERE compares: every column, the prime fields plus the changed columns, or
// the prime fields alone; only 0 to 2 pass the constructor's check.
enum UpdateMode { upWhereAll = 0, upWhereChanged = 1, upWhereKeyOnly = 2 };
// The values of the old rows' Delta column; they are also the change code written into the
// broadcast.
enum Delta { deltaModified = 0, deltaDeleted = 1, deltaInserted = 2 };

// A bit of the SQLOptions item: when set, an UPDATE writes every non-excluded column, changed or
// not. For example, SQLOptions 1024 sets it and 1023 does not.
constexpr std::int32_t soForceChange = 1 << 10;
// The provider's name ends at this byte; anything after it is not read here.
constexpr char serverMethodMark = '\x02';
// Looked up in each dataset's own options by ApplyProviderTransaction.
constexpr std::string_view keepSuccessesOption = "~ProviderCommitAnySuccess";

/// A value bound to a statement.
struct BoundValue {
    // kind alone picks the Bind call and the Variant; for Null the other members are not read.
    enum class Kind { Null, Integer, Float, Text, Blob } kind = Kind::Null;
    std::int64_t integer = 0;
    double number = 0;
    std::string bytes;
};

/// One cell of a package row: its value to bind and its text to compare.
struct Cell {
    // value is what gets bound; text is what change detection compares, with isNull compared on
    // its own so that null and an empty text differ.
    BoundValue value;
    std::string text;
    bool isNull = true;
    // Columns like this are left out of WHERE conditions under upWhereAll and upWhereChanged.
    bool blobLike = false;
};

struct PackageRow {
    // Pairs an old-values row with the new-values row of the same bookmark.
    std::int32_t bookMark = 0;
    std::int32_t delta = 0;
    // SET lists, INSERT column lists and WHERE conditions follow this order.
    std::map<std::string, Cell> cells; ///< by upper-case column name
    std::vector<std::string> order;    ///< the column names as the dataset has them
};

/// A statement the package yields, with its values.
struct Planned {
    // "DELETE", "UPDATE" or "INSERT"; it is copied into the outcome and starts the description.
    std::string keyword;
    std::string sql;
    std::vector<BoundValue> values;
    // The old row's bookmark, used for conflict reports and to find the row in the refetch
    // request.
    std::int32_t recordId = 0;
    std::string description;
    /// For the broadcast: 0 changed, 1 deleted, 2 inserted; the old values of a deleted row.
    std::int32_t change = 0;
    // Filled only for deletions, whose row cannot be read back for the broadcast.
    PackageRow old;
    // Set when the SQL ends with the database's RETURNING clause; RunPlanned then collects column
    // 0 of each result row.
    bool returnsRowId = false;
};

// A null field stays Kind::Null whatever its type. Integer types and booleans (as 0 or 1) bind as
// integers, floats, currency and BCD as doubles, dates and times as formatted text, binary types
// as blobs, and everything else as text.
BoundValue ValueOf(const Field& field) {
    BoundValue value;
    if (field.IsNull()) {
        return value;
    }
    switch (field.DataType()) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint:
        value.kind = BoundValue::Kind::Integer;
        value.integer = field.AsVariant().AsInt64();
        break;
    case ftBoolean:
        value.kind = BoundValue::Kind::Integer;
        value.integer = field.AsVariant().AsBoolean() ? 1 : 0;
        break;
    case ftFloat:
    case ftCurrency:
    case ftBCD:
        value.kind = BoundValue::Kind::Float;
        value.number = field.AsVariant().AsDouble();
        break;
    // Dates are stored as the texts the server's dialect has clients write.
    case ftDate:
        value.kind = BoundValue::Kind::Text;
        value.bytes = FormatDateTime("yyyy-mm-dd", field.AsVariant().AsDouble());
        break;
    case ftTime:
        value.kind = BoundValue::Kind::Text;
        value.bytes = FormatDateTime("hh:nn:ss", field.AsVariant().AsDouble());
        break;
    case ftDateTime:
        value.kind = BoundValue::Kind::Text;
        value.bytes = FormatDateTime("yyyy-mm-dd hh:nn:ss", field.AsVariant().AsDouble());
        break;
    case ftBlob:
    case ftGraphic:
    case ftTypedBinary:
    case ftBytes:
    case ftVarBytes:
        value.kind = BoundValue::Kind::Blob;
        value.bytes = field.AsString();
        break;
    default:
        value.kind = BoundValue::Kind::Text;
        value.bytes = field.AsString();
        break;
    }
    return value;
}

// Converts back for the broadcast; Text and Blob both become a string variant, so the record's
// field type decides how the bytes are read.
Variant VariantOf(const BoundValue& value) {
    switch (value.kind) {
    case BoundValue::Kind::Integer:
        return Variant(value.integer);
    case BoundValue::Kind::Float:
        return Variant(value.number);
    case BoundValue::Kind::Text:
    case BoundValue::Kind::Blob:
        return Variant(value.bytes);
    case BoundValue::Kind::Null:
        break;
    }
    return Variant::Null();
}

// index is 1-based; callers pass position + 1.
void Bind(Statement& statement, int index, const BoundValue& value) {
    switch (value.kind) {
    case BoundValue::Kind::Null:
        statement.BindNull(index);
        break;
    case BoundValue::Kind::Integer:
        statement.BindInteger(index, value.integer);
        break;
    case BoundValue::Kind::Float:
        statement.BindFloat(index, value.number);
        break;
    case BoundValue::Kind::Text:
        statement.BindText(index, value.bytes);
        break;
    case BoundValue::Kind::Blob:
        statement.BindBlob(index, value.bytes);
        break;
    }
}

// Splits on CR or LF, trims each piece and drops empty ones, so "A\r\nB\n" yields "A" and "B". The
// empty piece between \r and \n, and the one after a final newline, are dropped.
std::vector<std::string> Lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = text.find_first_of("\r\n", start);
        const std::string_view line =
            Trim(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (!line.empty()) {
            lines.emplace_back(line);
        }
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    return lines;
}

/// The rows of a package's dataset text; keyColumns are read as integers, not as cells.
std::vector<PackageRow> ReadRows(std::string_view text, const char* what, bool withDelta) {
    std::unique_ptr<TOxelDataSet> data;
    try {
        data = DataSetFromString(text);
    } catch (const Exception& error) {
        throw EDatabaseError(std::string("The update package's ") + what +
                             " are not a dataset: " + error.what());
    }
    std::vector<PackageRow> rows;
    // An absent dataset is treated as a package with no rows, not as an error.
    if (!data) {
        return rows;
    }
    Field* bookMark = data->FindField("BookMark");
    Field* delta = withDelta ? data->FindField("Delta") : nullptr;
    // The message names BookMark when that is missing, and otherwise Delta.
    if (!bookMark || (withDelta && !delta)) {
        throw EDatabaseError(std::string("The update package's ") + what + " have no " +
                             (bookMark ? "Delta" : "BookMark") + " column");
    }
    for (data->First(); !data->Eof(); data->Next()) {
        PackageRow row;
        row.bookMark = bookMark->AsVariant().AsInteger();
        // Rows of new values carry no Delta, so their delta is 0.
        row.delta = delta ? delta->AsVariant().AsInteger() : 0;
        for (Field* field : data->Fields()) {
            if (field == bookMark || field == delta ||
                SameText(field->FieldName(), "MasterBookMark")) {
                continue;
            }
            Cell cell;
            cell.isNull = field->IsNull();
            cell.blobLike = IsBlobLike(field->DataType());
            cell.value = ValueOf(*field);
            cell.text = cell.isNull ? std::string() : field->AsString();
            // Cells are keyed by upper-case name, so every later lookup ignores case.
            row.cells.emplace(UpperCase(field->FieldName()), std::move(cell));
            row.order.push_back(field->FieldName());
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

/// Writes the statements of one update package for its provider's table.
class PackagePlan {
public:
    PackagePlan(Database& db, std::string_view providerField, std::string_view package,
                std::string_view refetchText);

    // One entry per planned old row, in old-row order; this index is the i that Note takes and the
    // offset that Broadcast adds to first.
    const std::vector<Planned>& Statements() const { return m_statements; }
    /// Notes what statement i did, for the refetch.
    void Note(std::size_t i, const StatementOutcome& outcome);
    /// Adds the refetched rows to answer for the dataset.
    void Refetch(Database& db, UpdateAnswer& answer, std::int32_t dataSetId);
    /// The committed rows for the provider's broadcast; outcomes from first on are this plan's.
    void Broadcast(Database& db, UpdateAnswer& answer,
                   const std::vector<std::optional<StatementOutcome>>& outcomes,
                   std::size_t first) const;

private:
    /// The table's spelling of a column; throws for a name that is none of its columns.
    std::string Column(const std::string& name) const;
    bool Excluded(const std::string& name) const;
    /// The condition that finds the row by its old values; throws when nothing can.
    std::string Where(const PackageRow& old, const std::set<std::string>& changed,
                      std::vector<BoundValue>& values) const;
    // Appends at most one statement for one old row; current is null when no new-values row has
    // its bookmark.
    void Plan(const PackageRow& old, const PackageRow* current);

    Provider m_provider;
    std::string m_providerName;
    /// Changed rows are read back by their row ids; a table without them broadcasts its
    /// deletions only.
    std::string m_returningRowId;
    // A condition with one parameter, which Broadcast binds to a returned row id.
    std::string m_rowIdCondition;
    std::string m_quotedTable;
    std::map<std::string, std::string> m_columns; ///< upper-case name to the table's name
    // The prime fields named in the package, or the provider's own when the package names none.
    std::vector<std::string> m_primeFields;
    std::set<std::string> m_excluded;    ///< upper-case names never written
    std::set<std::string> m_notCompared; ///< upper-case names left out of conditions
    std::int32_t m_updateMode = upWhereKeyOnly;
    bool m_forceChange = false;
    std::vector<Planned> m_statements;
    // Null when no refetch text came; Note and Refetch then do nothing.
    std::unique_ptr<RefetchRequest> m_refetch;
    // When two refetch rows share a record id, the later index wins.
    std::map<std::int32_t, std::size_t> m_refetchRowOf; ///< record id to refetch pair
};

PackagePlan::PackagePlan(Database& db, std::string_view providerField, std::string_view package,
                         std::string_view refetchText) {
    // Without the mark byte, find returns npos and the whole field is the name.
    const std::string providerName(providerField.substr(0, providerField.find(serverMethodMark)));
    const std::optional<Provider> provider = FindServerDataSet(db, providerName);
    if (!provider) {
        throw EDatabaseError("No provider named " + providerName);
    }
    m_provider = *provider;
    m_providerName = providerName;
    // The database supplies its own spellings once here; every statement reuses them.
    m_quotedTable = db.QualifiedTable(m_provider.table);
    m_returningRowId = db.ReturningRowId(m_provider.table);
    m_rowIdCondition = db.RowIdCondition();
    // Column checks every name against this map, so no name outside the table reaches the SQL.
    for (const TableColumn& column : db.Columns(m_provider.table)) {
        m_columns.emplace(UpperCase(column.name), column.name);
    }
    const auto items = TOxelParamList::CreateFromString(package, plfStandard, MaxRequestItems);
    if (items->Count() < packageItems) {
        throw EDatabaseError("The update package holds " + std::to_string(items->Count()) +
                             " items; it needs " + std::to_string(packageItems));
    }
    // Trims the stored value first; a non-integer throws and names the item.
    const auto integerItem = [&](int index, const char* what) {
        const auto value = TryStrToInt(Trim((*items)[index].StoredValue()));
        if (!value) {
            throw EDatabaseError(std::string("The update package's ") + what +
                                 " is not an integer");
        }
        return *value;
    };
    const std::string table = (*items)[piTable].AsString();
    // An empty table name is accepted; any other must match, ignoring case, either the provider's
    // table or its server dataset name.
    if (!table.empty() && !SameText(table, m_provider.table) &&
        !SameText(table, ServerDataSetOf(m_provider))) {
        throw EDatabaseError("The update package is for table " + table + "; provider " +
                             providerName + " updates table " + m_provider.table);
    }
    m_primeFields = Lines((*items)[piPrimeFields].AsString());
    if (m_primeFields.empty()) {
        m_primeFields = m_provider.primeFields;
    }
    m_forceChange = (integerItem(piSQLOptions, "SQLOptions") & soForceChange) != 0;
    m_updateMode = integerItem(piUpdateMode, "UpdateMode");
    if (m_updateMode < upWhereAll || m_updateMode > upWhereKeyOnly) {
        throw EDatabaseError("The update package's UpdateMode " + std::to_string(m_updateMode) +
                             " is unknown");
    }
    // Excluded columns are neither written nor compared.
    for (const std::string& name : Lines((*items)[piExcluded].AsString())) {
        m_excluded.insert(UpperCase(name));
        m_notCompared.insert(UpperCase(name));
    }
    // The autoincrement key is never written, but it finds the row well.
    if (const std::string autoInc = (*items)[piAutoIncrementField].AsString(); !autoInc.empty()) {
        m_excluded.insert(UpperCase(autoInc));
        m_notCompared.erase(UpperCase(autoInc));
    }
    const std::vector<PackageRow> old =
        ReadRows((*items)[piOldValues].StoredValue(), "old values", true);
    const std::vector<PackageRow> current =
        ReadRows((*items)[piNewValues].StoredValue(), "new values", false);
    // Bookmark 0 never pairs. For a repeated bookmark the later new-values row is the one kept.
    std::map<std::int32_t, const PackageRow*> currentByBookMark;
    for (const PackageRow& row : current) {
        if (row.bookMark != 0) {
            currentByBookMark[row.bookMark] = &row;
        }
    }
    // Each old row is planned in package order, and that order is the order the statements run.
    for (const PackageRow& row : old) {
        const auto found = currentByBookMark.find(row.bookMark);
        Plan(row, found == currentByBookMark.end() ? nullptr : found->second);
    }
    // Built after planning; a failure here also aborts the plan before anything runs.
    if (!refetchText.empty()) {
        m_refetch = std::make_unique<RefetchRequest>(db, refetchText);
        for (std::size_t i = 0; i < m_refetch->RowCount(); ++i) {
            m_refetchRowOf[m_refetch->RecordId(i)] = i;
        }
    }
}

// Returns the table's own spelling, quoted. For example, NAME given for a column the table spells
// Name yields QuoteIdentifier("Name"). An unknown name throws.
std::string PackagePlan::Column(const std::string& name) const {
    const auto found = m_columns.find(UpperCase(name));
    if (found == m_columns.end()) {
        throw EDatabaseError("No column " + name + " in table " + m_provider.table);
    }
    return QuoteIdentifier(found->second);
}

bool PackagePlan::Excluded(const std::string& name) const {
    return m_excluded.contains(UpperCase(name));
}

// The bound values are appended after any SET values already in values, so the placeholders and
// the values stay in the same order.
std::string PackagePlan::Where(const PackageRow& old, const std::set<std::string>& changed,
                               std::vector<BoundValue>& values) const {
    std::vector<std::string> names;
    // Prime fields are used as given here, without the blob and not-compared filters of the other
    // modes.
    if (m_updateMode == upWhereKeyOnly) {
        names = m_primeFields;
    } else {
        std::set<std::string> primes;
        for (const std::string& name : m_primeFields) {
            primes.insert(UpperCase(name));
        }
        for (const std::string& name : old.order) {
            const std::string upper = UpperCase(name);
            const Cell& cell = old.cells.at(upper);
            if (cell.blobLike || m_notCompared.contains(upper)) {
                continue;
            }
            // Under upWhereChanged with prime field ID and a changed NAME, the condition is WHERE
            // ID = ? AND NAME = ?.
            if (m_updateMode == upWhereAll || primes.contains(upper) || changed.contains(upper)) {
                names.push_back(name);
            }
        }
    }
    // An empty list arises, for example, in key-only mode with no prime fields at all.
    if (names.empty()) {
        throw EDatabaseError("Record " + std::to_string(old.bookMark) + " of table " +
                             m_provider.table +
                             " cannot be found: no key columns (PrimeFields) to find it by");
    }
    std::string where;
    for (const std::string& name : names) {
        // A prime field missing from the old values throws rather than being silently skipped.
        const auto cell = old.cells.find(UpperCase(name));
        if (cell == old.cells.end()) {
            throw EDatabaseError("The update package's old values have no column " + name);
        }
        where += where.empty() ? " WHERE " : " AND ";
        // A null old value is matched with IS NULL because "= NULL" matches no row; nothing is
        // bound for it.
        if (cell->second.isNull) {
            where += Column(name) + " IS NULL";
        } else {
            where += Column(name) + " = ?";
            values.push_back(cell->second.value);
        }
    }
    return where;
}

void PackagePlan::Plan(const PackageRow& old, const PackageRow* current) {
    Planned planned;
    planned.recordId = old.bookMark;
    // The broadcast reads this as its OxelChange value.
    planned.change = old.delta;
    switch (old.delta) {
    case deltaDeleted:
        planned.old = old;
        planned.keyword = "DELETE";
        // The empty changed set leaves only the prime fields under upWhereChanged.
        planned.sql = "DELETE FROM " + m_quotedTable + Where(old, {}, planned.values);
        break;
    case deltaModified: {
        if (!current) {
            return; // the record is gone from the client: nothing to write
        }
        std::set<std::string> changed;
        std::string assignments;
        // A column missing from the old values counts as changed.
        for (const std::string& name : current->order) {
            if (Excluded(name)) {
                continue;
            }
            const std::string upper = UpperCase(name);
            const Cell& now = current->cells.at(upper);
            const auto before = old.cells.find(upper);
            const bool differs = before == old.cells.end() || now.isNull != before->second.isNull ||
                                 now.text != before->second.text;
            if (!differs && !m_forceChange) {
                continue;
            }
            changed.insert(upper);
            assignments += (assignments.empty() ? "" : ", ") + Column(name) + " = ?";
            // Pushed in the same order as the "?" markers of the SET list; the WHERE values
            // follow.
            planned.values.push_back(now.value);
        }
        if (assignments.empty()) {
            return; // changed back to what it was
        }
        planned.keyword = "UPDATE";
        planned.sql =
            "UPDATE " + m_quotedTable + " SET " + assignments + Where(old, changed, planned.values);
        break;
    }
    // Null cells are left out so that column defaults apply; when nothing is left, DEFAULT VALUES
    // is used.
    case deltaInserted: {
        if (!current) {
            return;
        }
        std::string names;
        std::string markers;
        for (const std::string& name : current->order) {
            const Cell& cell = current->cells.at(UpperCase(name));
            if (Excluded(name) || cell.isNull) {
                continue;
            }
            names += (names.empty() ? "" : ", ") + Column(name);
            markers += markers.empty() ? "?" : ", ?";
            planned.values.push_back(cell.value);
        }
        planned.keyword = "INSERT";
        planned.sql =
            "INSERT INTO " + m_quotedTable +
            (names.empty() ? " DEFAULT VALUES" : " (" + names + ") VALUES (" + markers + ")");
        break;
    }
    // Throws for an unknown Delta, which aborts building the whole plan, so none of its statements
    // run.
    default:
        throw EDatabaseError("Record " + std::to_string(old.bookMark) +
                             " of the update package has the unknown Delta " +
                             std::to_string(old.delta));
    }
    planned.description = planned.keyword + " of table " + m_provider.table;
    // Deletions get no RETURNING clause; Broadcast uses their copied old values instead.
    if (!m_returningRowId.empty() && old.delta != deltaDeleted) {
        planned.sql += m_returningRowId;
        planned.returnsRowId = true;
    }
    m_statements.push_back(std::move(planned));
}

// Maps statement i to its refetch row through the record id; statements without a refetch row are
// ignored.
void PackagePlan::Note(std::size_t i, const StatementOutcome& outcome) {
    if (!m_refetch) {
        return;
    }
    const auto row = m_refetchRowOf.find(m_statements.at(i).recordId);
    if (row != m_refetchRowOf.end()) {
        m_refetch->NoteStatement(row->second, outcome.keyword, outcome.changedRows,
                                 outcome.insertedRowId);
    }
}

// Collects into a fresh list; an empty result adds nothing to the answer.
void PackagePlan::Refetch(Database& db, UpdateAnswer& answer, std::int32_t dataSetId) {
    if (!m_refetch) {
        return;
    }
    auto values = std::make_unique<TOxelParamList>();
    m_refetch->Collect(db, *values);
    if (values->Count() > 0) {
        answer.refetched.emplace_back(dataSetId, std::move(values));
    }
}

// Builds a dataset whose columns are OxelChange, OxelControl and then the table's columns, holding
// one record per committed deletion or re-read row.
void PackagePlan::Broadcast(Database& db, UpdateAnswer& answer,
                            const std::vector<std::optional<StatementOutcome>>& outcomes,
                            std::size_t first) const {
    // A condition that matches no row gives the table's column shape without reading data.
    const auto shape = db.Prepare("SELECT * FROM " + m_quotedTable + " WHERE 1 = 0");
    const std::vector<ResultColumn> columns = ShapeColumns(*shape, false);
    std::vector<std::vector<Variant>> rows;
    std::unique_ptr<Statement> read; ///< a changed row by its id
    // The second bound stops at the end of outcomes if it holds fewer entries than expected.
    for (std::size_t i = 0; i < m_statements.size() && first + i < outcomes.size(); ++i) {
        const auto& outcome = outcomes[first + i];
        // Failed steps (empty optionals) and statements that changed no row are left out.
        if (!outcome || outcome->changedRows == 0) {
            continue;
        }
        const Planned& planned = m_statements[i];
        if (planned.change == deltaDeleted) {
            // Old cells are matched to the table's columns by name, ignoring case; columns that
            // are absent or null become Null.
            std::vector<Variant> row{Variant(deltaDeleted), Variant(0)};
            for (const ResultColumn& column : columns) {
                const auto cell = planned.old.cells.find(UpperCase(column.name));
                row.push_back(cell != planned.old.cells.end() && !cell->second.isNull
                                  ? VariantOf(cell->second.value)
                                  : Variant::Null());
            }
            rows.push_back(std::move(row));
            continue;
        }
        // Inserted and updated rows are re-read by their returned ids; without a RETURNING clause
        // there are no ids, so only deletions are broadcast.
        for (const std::int64_t rowId : outcome->returnedRowIds) {
            // Prepared on first use and reused for every id, with Reset between ids.
            if (!read) {
                read = db.Prepare("SELECT * FROM " + m_quotedTable + " WHERE " + m_rowIdCondition);
            }
            read->BindInteger(1, rowId);
            // An id that no longer finds a row adds nothing.
            if (read->Step()) {
                std::vector<Variant> row{Variant(planned.change), Variant(0)};
                for (std::size_t c = 0; c < columns.size(); ++c) {
                    row.push_back(CellValue(*read, static_cast<int>(c), columns[c]));
                }
                rows.push_back(std::move(row));
            }
            read->Reset();
        }
    }
    if (rows.empty()) {
        return;
    }
    TOxelDataSet changes;
    changes.AddFastField("OxelChange", ftInteger, 0);
    changes.AddFastField("OxelControl", ftInteger, 0);
    for (std::size_t c = 0; c < columns.size(); ++c) {
        std::int32_t size = columns[c].size;
        if (columns[c].type == ftString) {
            // A database may hold longer texts than the column's type tells (SQLite's TEXT,
            // PostgreSQL's text); the record must hold them whole.
            size = std::max<std::int32_t>(size, 1);
            // For example, a declared size of 10 and a longest value of 25 bytes gives a field of
            // size 25; the +2 skips OxelChange and OxelControl.
            for (const auto& row : rows) {
                const Variant& value = row[c + 2];
                if (!value.IsNull() && !value.IsEmpty()) {
                    size = std::max<std::int32_t>(
                        size, static_cast<std::int32_t>(value.AsString().size()));
                }
            }
        }
        changes.AddFastField(columns[c].name, columns[c].type, size);
    }
    changes.Open();
    for (const auto& row : rows) {
        // A record that fails to append is logged and skipped; the others are still broadcast.
        try {
            changes.AppendRecord(row);
        } catch (const Exception& error) {
            LogLine("provider " + m_providerName +
                    ": a changed row left out of the broadcast: " + error.what());
        }
    }
    answer.broadcasts.push_back({m_providerName, DataSetToString(&changes)});
}

// Binds the values in order, steps to the end, and counts changed rows as the rise in
// TotalChanges. For example, 5 before and 6 after gives 1.
StatementOutcome RunPlanned(Database& db, const Planned& planned) {
    const auto statement = db.Prepare(planned.sql);
    for (std::size_t i = 0; i < planned.values.size(); ++i) {
        Bind(*statement, static_cast<int>(i) + 1, planned.values[i]);
    }
    const std::int64_t before = db.TotalChanges();
    StatementOutcome outcome;
    while (statement->Step()) {
        if (planned.returnsRowId) {
            outcome.returnedRowIds.push_back(statement->Integer(0));
        }
    }
    outcome.keyword = planned.keyword;
    outcome.changedRows = db.TotalChanges() - before;
    // The id the statement returned is its own row's, whatever else the connection did.
    outcome.insertedRowId =
        outcome.returnedRowIds.empty() ? db.LastInsertRowId() : outcome.returnedRowIds.back();
    outcome.inTransaction = db.InTransaction();
    // Checked only after every outcome field is set, so the check sees the full result.
    CheckNoConflict(outcome, planned.recordId, planned.description);
    return outcome;
}

/// A dataset's package in a provider update.
struct PlannedDataSet {
    std::int32_t dataSetId = 0;
    std::unique_ptr<PackagePlan> plan;
    // The index of this dataset's first statement in the shared step and outcome lists.
    std::size_t firstStep = 0;
};

UpdateAnswer ApplyPlans(Database& db, std::vector<PlannedDataSet>& dataSets, bool keepSuccesses) {
    UpdateAnswer answer;
    std::vector<UpdateStep> steps;
    for (PlannedDataSet& dataSet : dataSets) {
        dataSet.firstStep = steps.size();
        for (const Planned& planned : dataSet.plan->Statements()) {
            // The lambda holds a reference into the plan's statements, so the plans must stay
            // unchanged until RunSteps returns.
            steps.push_back({planned.recordId, planned.description, [&db, &planned] {
                                 return RunPlanned(db, planned);
                             }});
        }
    }
    std::vector<std::optional<StatementOutcome>> outcomes;
    TOxelParamList failures;
    try {
        // RunSteps returns one optional outcome per step, in step order.
        outcomes = RunSteps(db, steps, keepSuccesses, failures);
        for (PlannedDataSet& dataSet : dataSets) {
            for (std::size_t i = 0; i < dataSet.plan->Statements().size(); ++i) {
                // Only steps that produced an outcome are noted for the refetch.
                if (const auto& outcome = outcomes[dataSet.firstStep + i]) {
                    dataSet.plan->Note(i, *outcome);
                }
            }
            dataSet.plan->Refetch(db, answer, dataSet.dataSetId);
            // The update is committed: a broadcast that cannot be built is only logged.
            try {
                dataSet.plan->Broadcast(db, answer, outcomes, dataSet.firstStep);
            } catch (const Exception& error) {
                LogLine(std::string("provider broadcast not sent: ") + error.what());
            }
        }
    } catch (const Exception& error) {
        answer.error = error.what();
        // With no outcomes the error came before any result, and only the error is answered;
        // otherwise the outcomes are still reported beside it.
        if (outcomes.empty()) {
            return answer;
        }
    }
    ReportOutcomes(answer, outcomes, failures);
    return answer;
}

} // namespace

// A package that cannot be planned is answered as an error before any statement runs;
// keepSuccesses is off here.
UpdateAnswer ApplyProviderPackage(Database& db, std::string_view providerField,
                                  std::string_view package, std::string_view refetchText,
                                  std::int32_t dataSetId) {
    std::vector<PlannedDataSet> dataSets;
    try {
        dataSets.push_back(
            {dataSetId, std::make_unique<PackagePlan>(db, providerField, package, refetchText), 0});
    } catch (const Exception& error) {
        UpdateAnswer answer;
        answer.error = error.what();
        return answer;
    }
    return ApplyPlans(db, dataSets, false);
}

UpdateAnswer ApplyProviderTransaction(Database& db, std::string_view nameAndOptions,
                                      std::string_view entries) {
    std::vector<PlannedDataSet> dataSets;
    bool keepSuccesses = false;
    try {
        constexpr int perDataSet = 4;
        // The options follow byte 2; without it the option list is parsed from empty text.
        const std::size_t mark = nameAndOptions.find('\x02');
        const auto options = TOxelParamList::CreateFromString(
            mark == std::string_view::npos ? std::string_view() : nameAndOptions.substr(mark + 1),
            plfStandard, MaxRequestItems);
        const auto items = TOxelParamList::CreateFromString(entries, plfStandard, MaxRequestItems);
        // Reads the four items of one entry starting at first; the first item's name is the
        // DataSetId, and the other three are taken in order.
        const auto plan = [&](const TOxelParamList& list, int first) {
            const std::string name(Trim(list[first].Name()));
            const auto id = TryStrToInt(name);
            // A name that is not an integer, or fewer than four items left in the list, rejects
            // the whole transaction.
            if (!id || first + perDataSet > list.Count()) {
                throw EDatabaseError("Provider transaction entry " + name +
                                     " is not a DataSetId followed by a provider, a package "
                                     "and a refetch text");
            }
            // Options are keyed by the DataSetId's text; one dataset asking to keep successes
            // turns it on for the whole transaction.
            if (const TOxelParamItem* own = options->FindParam(name)) {
                const auto datasetOptions = TOxelParamList::CreateFromString(
                    own->StoredValue(), plfStandard, MaxRequestItems);
                const TOxelParamItem* keep = datasetOptions->FindParam(keepSuccessesOption);
                keepSuccesses = keepSuccesses || (keep && !keep->IsNull() && keep->AsBoolean());
            }
            dataSets.push_back({*id,
                                std::make_unique<PackagePlan>(db, list[first + 1].AsString(),
                                                              list[first + 2].StoredValue(),
                                                              list[first + 3].StoredValue()),
                                0});
        };
        // A dataset's entry is four items: its DataSetId (holding its database), the provider,
        // the package and the refetch text; they come one after the other, or as one item
        // holding them as a list.
        for (int i = 0; i < items->Count();) {
            // For example, items named 7, provider, package and refetch plan dataset 7 from index
            // 0, and i moves on to 4.
            if (TryStrToInt(Trim((*items)[i].Name()))) {
                plan(*items, i);
                i += perDataSet;
            } else {
                // Otherwise the item's value must parse to exactly four items, read as one entry.
                const auto entry = TOxelParamList::CreateFromString((*items)[i].StoredValue(),
                                                                    plfStandard, MaxRequestItems);
                if (entry->Count() != perDataSet) {
                    throw EDatabaseError("Provider transaction entry " + (*items)[i].Name() +
                                         " holds " + std::to_string(entry->Count()) +
                                         " items; a dataset's entry has 4");
                }
                plan(*entry, 0);
                ++i;
            }
        }
    } catch (const Exception& error) {
        UpdateAnswer answer;
        answer.error = error.what();
        return answer;
    }
    return ApplyPlans(db, dataSets, keepSuccesses);
}

} // namespace oxel::server
