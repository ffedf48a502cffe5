/*
 * Turns each row of a dataset's audit dataset into an INSERT, UPDATE or DELETE text whose values
 * are written as literals in the dialect's syntax. The audit row's Delta picks the statement kind
 * and its BookMark locates the record. The record supplies the new values for INSERT and SET, and
 * the audit row supplies the old values for WHERE. FormatFieldValue builds every literal: a custom
 * hook first, then a blob marker, NULL, or a generic literal that the dialect's date rules may
 * replace. Blob-like columns appear only as markers, and their values collect in m_blobParams; the
 * two builders walk all audit rows inside a KeepPosition.
 */
#include "clientdata/sql_generator.h"

#include "clientdata/keep_place.h"
#include "dataset/framework/field.h"
#include "messaging/protocol_numbers.h"
#include "platform/convert.h"
#include "platform/date_time.h"
#include "platform/exceptions.h"
#include "platform/field_type_traits.h"

#include <algorithm>
#include <cmath>

namespace oxel {

namespace {

using namespace ServerSQLOption;
using namespace SelectOption;

/// The float pattern of SQL literals: no thousands separator, no trailing zeros.
constexpr const char* kFloatPattern = "###############.###############";

// Picks the marker that stands in a statement for a blob-like column's value, chosen by type; any
// type not listed, such as ftBlob or ftTypedBinary, gets ':Blob'. FormatFieldValue appends the
// column name with spaces turned into underscores, so an ftGraphic column 'My Pic' becomes
// ':GraphicMy_Pic'.
std::string BlobMarkerPrefix(TFieldType type) {
    switch (type) {
    case ftBytes:
        return ":Bytes";
    case ftVarBytes:
        return ":VarBytes";
    case ftMemo:
        return ":Memo";
    case ftGraphic:
        return ":Graphic";
    case ftFmtMemo:
        return ":FmtMemo";
    default:
        return ":Blob";
    }
}

/// text between quote characters, each quote inside doubled.
std::string Quoted(const std::string& text, char quote) {
    std::string out(1, quote);
    for (const char c : text) {
        out += c;
        // Doubling keeps the quote inside the literal: O'Neil with ' becomes 'O''Neil'.
        if (c == quote) {
            out += quote;
        }
    }
    out += quote;
    return out;
}

// Only these three types have their generic literal passed on to DateLiteral.
bool IsDateType(TFieldType type) {
    return type == ftDate || type == ftTime || type == ftDateTime;
}

} // namespace

/// Saves the dataset's record, its audit row and Filtered, switches the filter off and
/// disables the controls of both; puts everything back when it goes.
class SqlGenerator::KeepPosition {
public:
    // Members are built in declaration order and destroyed in reverse, so the audit row held by
    // m_auditRow is put back before m_place restores the dataset.
    explicit KeepPosition(TOxel2CustomAuditDataSet& dataSet)
        : m_place(dataSet), m_auditRow(dataSet.AuditDataSet()) {}

private:
    KeepPlace m_place;
    KeepRow m_auditRow;
};

SqlGenerator::SqlGenerator(TOxel2CustomAuditDataSet& dataSet, const SqlUpdateSettings& settings,
                           const SqlDialect& dialect)
    : m_dataSet(dataSet), m_settings(settings), m_dialect(dialect) {}

SqlGenerator::~SqlGenerator() = default;

// ---- the current audit row ----

std::int32_t SqlGenerator::AuditInteger(const char* column) const {
    // Returns -1 for a missing or empty audit dataset and for a null column, so callers treat all
    // three alike: FindRecord sees no bookmark and StatementKind falls to None.
    TOxelDataSet* audit = m_dataSet.AuditDataSet();
    if (audit == nullptr || audit->IsEmpty()) {
        return -1;
    }
    const Field& field = audit->FieldByName(column);
    return field.IsNull() ? -1 : field.AsInteger();
}

// BookMark is read as a number; only umCached turns it into a bookmark and moves there, checking
// BookmarkValid first so GotoBookmark is never given a record that is gone.
bool SqlGenerator::FindRecord() {
    const std::int32_t id = AuditInteger("BookMark");
    if (id <= 0) {
        return false;
    }
    if (m_dataSet.UpdateMethod() == TOxelUpdateMethod::umCached) {
        // A cached row whose record is gone has no values to write: another record's
        // values would land on its key.
        const Bookmark bookmark = TOxelCustomDataSet::MakeBookmark(id);
        if (!m_dataSet.BookmarkValid(bookmark)) {
            return false;
        }
        m_dataSet.GotoBookmark(bookmark);
    }
    return true;
}

// A modified row is an Update only when its record is found and at least one included column
// differs from the audit values. Delete is returned without looking for the record. Insert needs
// the record because its values come from it.
SqlStatementKind SqlGenerator::StatementKind() {
    switch (AuditInteger("Delta")) {
    case AuditModified: {
        if (!FindRecord()) {
            return SqlStatementKind::None;
        }
        for (const Field* field : m_dataSet.Fields()) {
            if (IncludedField(*field) && FieldChanged(*field)) {
                return SqlStatementKind::Update;
            }
        }
        return SqlStatementKind::None;
    }
    case AuditDeleted:
        return SqlStatementKind::Delete;
    case AuditInserted:
        return FindRecord() ? SqlStatementKind::Insert : SqlStatementKind::None;
    default:
        return SqlStatementKind::None;
    }
}

// Switches on Delta directly, not on StatementKind, so it neither finds the record nor checks for
// changes; the DELETE head names no columns, so columns has no effect on it.
std::string
SqlGenerator::GenerateStatement(const std::string& table,
                                const std::vector<TOxelMultiTableList::Field>* columns) {
    switch (AuditInteger("Delta")) {
    case AuditModified:
        return UpdateHead(table, columns);
    case AuditDeleted:
        return "DELETE FROM " + table;
    case AuditInserted:
        return InsertStatement(table, columns);
    default:
        return {};
    }
}

// Only Update and Delete get a WHERE; an UPDATE head of "" (no column left to set) stays ""
// instead of turning into a bare WHERE clause.
std::string SqlGenerator::StatementOfAuditRow() {
    const std::string& table = m_settings.UpdateTableName;
    switch (StatementKind()) {
    case SqlStatementKind::Update:
    case SqlStatementKind::Delete: {
        const std::string head = GenerateStatement(table);
        return head.empty() ? head : head + " " + GenerateWhere(true);
    }
    case SqlStatementKind::Insert:
        return GenerateStatement(table);
    case SqlStatementKind::None:
        break;
    }
    return {};
}

// Writes each included column that has a value; null columns are left out of both the name list
// and the value list.
std::string SqlGenerator::InsertStatement(const std::string& table,
                                          const std::vector<TOxelMultiTableList::Field>* columns) {
    std::string names;
    std::string values;
    for (const Field* field : m_dataSet.Fields()) {
        if (!IncludedField(*field) || !InColumns(*field, columns)) {
            continue;
        }
        // With AutoIncrementField "ID" and OracleSequence "S_ID", column ID is written with the
        // value S_ID.NextVal even when the record holds null.
        const bool fromSequence =
            IsAutoIncrementField(*field) && !m_settings.OracleSequence.empty();
        if (!fromSequence && !HasInsertValue(*field)) {
            continue;
        }
        if (!names.empty()) {
            names += ',';
            values += ',';
        }
        // forInsert lets the dialect drop the table prefix for INSERT.
        names += Trim(QualifiedFieldName(table, field->FieldName(), true));
        if (fromSequence) {
            values += m_settings.OracleSequence + ".NextVal";
        } else {
            values += FormatFieldValue(m_dataSet, field->FieldName(), 0);
            if (IsBlobLike(field->DataType())) {
                AddBlobParam(*field);
            }
        }
    }
    // With no column written there is no statement, so an inserted record whose included columns
    // are all null yields "".
    if (names.empty()) {
        return {};
    }
    // Example: "Insert Into T (A,B)\r Values (1,'x')", with a carriage return before Values.
    std::string statement = "Insert Into " + table + " (" + names + ")\r Values (" + values + ")";
    // Access ends every INSERT with ';', whatever its flags say.
    if (m_dialect.UpdateSyntax == usAccess || m_dialect.Has(ssTerminateWithSemiColon)) {
        statement += ';';
    }
    return statement;
}

// Each included column that changed becomes name plus ' = ' plus literal; kind 2 writes ' = ' even
// for NULL. With table T, a changed A set to 5 gives "UPDATE T SET T.A = 5" when the dialect keeps
// the table prefix.
std::string SqlGenerator::UpdateHead(const std::string& table,
                                     const std::vector<TOxelMultiTableList::Field>* columns) {
    std::string assignments;
    for (const Field* field : m_dataSet.Fields()) {
        if (!IncludedField(*field) || !InColumns(*field, columns) || !FieldChanged(*field)) {
            continue;
        }
        if (!assignments.empty()) {
            assignments += ',';
        }
        assignments += QualifiedFieldName(table, field->FieldName(), false) +
                       FormatFieldValue(m_dataSet, field->FieldName(), 2);
        if (IsBlobLike(field->DataType())) {
            AddBlobParam(*field);
        }
    }
    if (assignments.empty()) {
        return {};
    }
    return "UPDATE " + table + " SET " + assignments;
}

// Only ssTerminateWithSemiColon ends a WHERE with ';'; unlike InsertStatement, usAccess alone does
// not add it.
std::string SqlGenerator::WhereTerminator() const {
    return m_dialect.Has(ssTerminateWithSemiColon) ? ";" : "";
}

// Values come from the audit dataset, so the conditions describe the row as it was read.
// upWhereKeyOnly compares PrimeFields only. The other modes walk every data column that is neither
// blob-like nor read-only, and upWhereChanged keeps only keys and the columns whose record value
// differs from the audit value.
std::string SqlGenerator::GenerateWhere(bool withWhere) {
    std::string where = withWhere ? " Where " : "";
    TOxelDataSet* audit = m_dataSet.AuditDataSet();
    const std::string& table = m_settings.UpdateTableName;
    if (m_settings.UpdateMode == upWhereKeyOnly) {
        bool first = true;
        for (const std::string& key : m_settings.PrimeFields) {
            // The dataset's own lookup names the missing key, not the audit dataset's.
            m_dataSet.FieldByName(key);
            // Without an audit dataset the lookup above still runs, but no condition is written.
            if (audit == nullptr) {
                continue;
            }
            where += (first ? "" : " AND ") + QualifiedFieldName(table, key, false) +
                     FormatFieldValue(*audit, key, 1);
            first = false;
        }
        return where + WhereTerminator();
    }
    // Keys named in PrimeFields must exist even when every column is compared.
    std::vector<const Field*> keys;
    for (const std::string& key : m_settings.PrimeFields) {
        keys.push_back(&m_dataSet.FieldByName(key));
    }
    bool any = false;
    for (const Field* field : m_dataSet.Fields()) {
        // Calculated and lookup fields are no columns of the table.
        if (field->Kind() != FieldKind::Data || IsBlobLike(field->DataType()) ||
            field->ReadOnly() || audit == nullptr) {
            continue;
        }
        if (m_settings.UpdateMode == upWhereChanged &&
            std::find(keys.begin(), keys.end(), field) == keys.end()) {
            // Changed regardless of soForceChange: forcing would compare every column.
            const Field& old = AuditColumnOf(*field);
            // Null against non-null counts as changed and two nulls do not; otherwise the values
            // are compared as text.
            const bool changed = field->IsNull() != old.IsNull() ||
                                 (!field->IsNull() && field->AsString() != old.AsString());
            if (!changed) {
                continue;
            }
        }
        where += QualifiedFieldName(table, field->FieldName(), false) +
                 FormatFieldValue(*audit, field->FieldName(), 1) + " AND ";
        // Each condition is followed by ' AND '; the resize below cuts the last 4 characters, 'AND
        // ', so 'A = 1 AND ' ends as 'A = 1 '.
        any = true;
    }
    if (any) {
        where.resize(where.size() - 4);
    }
    return where + WhereTerminator();
}

// Unlike GenerateWhere, this reads the keys from the dataset's current record, not the audit row,
// and ignores UpdateMode. Kind 1 turns a null key into ' IS NULL' when the dialect asks for IS.
std::string SqlGenerator::GenerateKeyWhere() {
    std::string where = " Where ";
    bool first = true;
    for (const std::string& key : m_settings.PrimeFields) {
        where += (first ? "" : " AND ") +
                 QualifiedFieldName(m_settings.UpdateTableName, key, false) +
                 FormatFieldValue(m_dataSet, key, 1);
        first = false;
    }
    return where + WhereTerminator();
}

// ---- columns ----

Field& SqlGenerator::AuditColumnOf(const Field& field) const {
    // Without an audit dataset this throws the same 'Field ... not found' text as an absent
    // column. The record's column is paired with its audit column by name.
    TOxelDataSet* audit = m_dataSet.AuditDataSet();
    if (audit == nullptr) {
        throw EDatabaseError("Field '" + field.FieldName() + "' not found");
    }
    return audit->FieldByName(field.FieldName());
}

// An empty AutoIncrementField matches no field.
bool SqlGenerator::IsAutoIncrementField(const Field& field) const {
    return !m_settings.AutoIncrementField.empty() &&
           SameText(field.FieldName(), m_settings.AutoIncrementField);
}

// Matches by comparing Field addresses, so an entry counts when FieldByName returns this very
// object.
bool SqlGenerator::InNoSQLFields(const Field& field) const {
    bool found = false;
    for (const std::string& name : m_settings.NoSQLFields) {
        // Every entry is looked up, so a misspelt one is reported rather than ignored.
        found = &m_dataSet.FieldByName(name) == &field || found;
    }
    return found;
}

// Each blob-like type maps to one SQLOptions bit: bytes to soFetchBytes, memo to soFetchMemos, and
// the others to soFetchBlobs; any other type is refused. Under umManual the bit admits the column
// only while BuildStatementList has set m_buildingList.
bool SqlGenerator::BlobAdmitted(const Field& field) const {
    std::int32_t option = 0;
    switch (field.DataType()) {
    case ftBytes:
    case ftVarBytes:
        option = soFetchBytes;
        break;
    case ftBlob:
    case ftGraphic:
    case ftFmtMemo:
    case ftTypedBinary:
        option = soFetchBlobs;
        break;
    case ftMemo:
        option = soFetchMemos;
        break;
    default:
        return false;
    }
    return (m_settings.SQLOptions & option) != 0 &&
           (m_dataSet.UpdateMethod() != TOxelUpdateMethod::umManual || m_buildingList);
}

// Calculated, read-only, auto-increment and NoSQLFields columns are excluded, with one way back
// in: the auto-increment column when OracleSequence is set. With AutoIncrementField "ID", ID is
// excluded when OracleSequence is "" and included when it is "S". An ftAutoInc column needs
// soIgnoreAutoIncrement, and blob-like columns need BlobAdmitted.
bool SqlGenerator::IncludedField(const Field& field) const {
    const bool excluded = field.Kind() != FieldKind::Data || field.ReadOnly() ||
                          IsAutoIncrementField(field) || InNoSQLFields(field);
    if (excluded) {
        return IsAutoIncrementField(field) && !m_settings.OracleSequence.empty();
    }
    if (field.DataType() == ftAutoInc && (m_settings.SQLOptions & soIgnoreAutoIncrement) == 0) {
        return false;
    }
    return !IsBlobLike(field.DataType()) || BlobAdmitted(field);
}

// soForceChange returns before the audit lookup, so it succeeds even without an audit dataset.
// Otherwise nullness is compared first, and two non-null values are compared as text.
bool SqlGenerator::FieldChanged(const Field& field) const {
    if ((m_settings.SQLOptions & soForceChange) != 0) {
        return true;
    }
    const Field& old = AuditColumnOf(field);
    if (field.IsNull() || old.IsNull()) {
        return field.IsNull() != old.IsNull();
    }
    return field.AsString() != old.AsString();
}

bool SqlGenerator::HasInsertValue(const Field& field) const {
    // Not null, whatever the type: an empty string is a value and is written as ''.
    return !field.IsNull();
}

// nullptr means there is no multi-table layout, so every column passes; otherwise the name must be
// in that table's field list.
bool SqlGenerator::InColumns(const Field& field,
                             const std::vector<TOxelMultiTableList::Field>* columns) const {
    if (columns == nullptr) {
        return true;
    }
    return std::any_of(columns->begin(), columns->end(), [&](const auto& column) {
        return SameText(column.name, field.FieldName());
    });
}

// An empty table gives no prefix. ssNoTableNameInUpdateStatements drops the prefix in every
// statement; for INSERT it is also dropped for usAccess, or whenever ssTableNameInInsertStatments
// is not set. Quotes win over brackets: with both flags, table T and column A give T."A".
std::string SqlGenerator::QualifiedFieldName(const std::string& table, const std::string& name,
                                             bool forInsert) const {
    std::string prefix = table.empty() ? "" : table + ".";
    if (m_dialect.Has(ssNoTableNameInUpdateStatements) ||
        (forInsert &&
         (m_dialect.UpdateSyntax == usAccess || !m_dialect.Has(ssTableNameInInsertStatments)))) {
        prefix.clear();
    }
    if (m_dialect.Has(ssUseQuotesInFieldNames)) {
        return prefix + "\"" + name + "\"";
    }
    if (m_dialect.Has(ssBracketsInFieldNames)) {
        return prefix + "[" + name + "]";
    }
    return prefix + name;
}

// ---- literals ----

std::string SqlGenerator::TimeText(double value) const {
    // usODBCOld once wrote "::" between the parts, which no database reads; one colon is the
    // valid form in every syntax.
    return FormatDateTime("hh:nn:ss", value);
}

// Gives the literal before any dialect date rule, which may later replace the three date forms.
// Strings take single quotes unless ssDoubleQuoteStrings is set. Booleans become 1 or 0 only with
// ssBooleanAsInteger; otherwise they are written as the field's text.
std::string SqlGenerator::GenericLiteral(const Field& field) const {
    switch (field.DataType()) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftGuid:
        return Quoted(field.AsString(), m_dialect.Has(ssDoubleQuoteStrings) ? '"' : '\'');
    case ftBoolean:
        if (m_dialect.Has(ssBooleanAsInteger)) {
            return field.AsBoolean() ? "1" : "0";
        }
        return field.AsString();
    case ftFloat: {
        const double value = field.AsFloat();
        if (!std::isfinite(value)) {
            // SQL has no literal for these; sent as text it would fail on the server, far
            // from the field that holds it.
            throw EDatabaseError("Field '" + field.FieldName() + "' holds " +
                                 (std::isnan(value) ? "NaN" : "an infinite value") +
                                 ", which SQL cannot store");
        }
        return value == 0 ? "0" : FormatFloat(kFloatPattern, value);
    }
    case ftDate:
        return "'" + FormatDateTime("yyyy-mm-dd", field.AsDateTime()) + "'";
    case ftTime:
        // A time escape: a timestamp escape needs a date as well.
        return "{t '" + TimeText(field.AsDateTime()) + "'}";
    case ftDateTime: {
        const double value = field.AsDateTime();
        // Writes a timestamp escape: the date as yyyy-mm-dd, a space, then TimeText's hh:nn:ss.
        return "{ts '" + FormatDateTime("yyyy-mm-dd", value) + " " + TimeText(value) + "'}";
    }
    default:
        return field.AsString();
    }
}

// A non-empty dialect mask for the type wins over every syntax rule, and its text is quoted unless
// ssNoQuotesInDates is set. Without a mask, UpdateSyntax decides: usBDE can write the month first,
// usAccess wraps the value in #, usOracle writes day-month-year for dates and timestamps, and ODBC
// keeps the generic escape. usAccess and usOracle ignore ssNoQuotesInDates.
std::string SqlGenerator::DateLiteral(const Field& field, const std::string& generic) const {
    const TFieldType type = field.DataType();
    const double value = field.AsDateTime();
    const std::string& mask = type == ftDate   ? m_dialect.DateMask
                              : type == ftTime ? m_dialect.TimeMask
                                               : m_dialect.DateTimeMask;
    const auto maybeQuoted = [&](const std::string& text) {
        return m_dialect.Has(ssNoQuotesInDates) ? text : "'" + text + "'";
    };
    if (!mask.empty()) {
        return maybeQuoted(FormatDateTime(mask, value));
    }
    switch (m_dialect.UpdateSyntax) {
    case usBDE:
        // A time has no date to write month first: it keeps its own text.
        if (m_dialect.Has(ssUSDatesForLocalSQL) && type != ftTime) {
            return maybeQuoted(
                FormatDateTime(type == ftDateTime ? "MM/DD/YYYY hh:mm:ss" : "MM/DD/YYYY", value));
        }
        return maybeQuoted(field.AsString());
    case usAccess:
        if (type == ftDate) {
            return "#" + FormatDateTime("yyyy-mm-dd", value) + "#";
        }
        if (type == ftDateTime) {
            return "#" + FormatDateTime("yyyy-mm-dd", value) + " " + TimeText(value) + "#";
        }
        // A bare time is no literal; between # it is one.
        return "#" + TimeText(value) + "#";
    case usOracle:
        if (type == ftDate) {
            return "'" + FormatDateTime("DD-MMM-YYYY", value) + "'";
        }
        if (type == ftDateTime) {
            return "'" + FormatDateTime("DD-MMM-YYYY HH:NN:SS", value) + "'";
        }
        return generic;
    case usODBC:
    case usODBCOld:
        break;
    }
    return generic;
}

// The hook's result counts only when it set handled and left a non-empty literal; otherwise the
// built-in rules apply. isNull is read before the hook runs, so it still picks IS over = when the
// hook supplies the literal. A blob-like column gets its marker even when null.
std::string SqlGenerator::FormatFieldValue(DataSet& source, const std::string& fieldName,
                                           int kind) {
    const Field& field = source.FieldByName(fieldName);
    const bool isNull = field.IsNull();
    std::string literal;
    bool handled = false;
    if (OnCustomSQLSyntax) {
        OnCustomSQLSyntax(m_dataSet, source, fieldName, literal, handled);
    }
    if (!handled || literal.empty()) {
        if (IsBlobLike(field.DataType())) {
            std::string name = field.FieldName();
            std::replace(name.begin(), name.end(), ' ', '_');
            literal = BlobMarkerPrefix(field.DataType()) + name;
        } else if (isNull) {
            literal = "NULL";
        } else {
            literal = GenericLiteral(field);
            if (IsDateType(field.DataType())) {
                literal = DateLiteral(field, literal);
            }
        }
    }
    switch (kind) {
    case 1:
        // A null value with ssUseISInNuIncompares gives ' IS NULL'; without that flag it gives ' =
        // NULL'.
        return (isNull && m_dialect.Has(ssUseISInNuIncompares) ? " IS " : " = ") + literal;
    case 2:
        return " = " + literal;
    default:
        return literal;
    }
}

// Each item is added as ftMemo. A memo column's text goes in through SetAsMemo, every other
// blob-like type through SetAsBlob, and a null field leaves the item null. The list is made on
// first use, so BlobParams stays nullptr until a blob-like column is written.
void SqlGenerator::AddBlobParam(const Field& field) {
    if (!m_blobParams) {
        m_blobParams = std::make_unique<TOxelParamList>();
    }
    TOxelParamItem& item = m_blobParams->AddParam(ftMemo, field.FieldName(), ptInput);
    if (field.IsNull()) {
        item.SetNull();
    } else if (field.DataType() == ftMemo) {
        item.SetAsMemo(field.AsString());
    } else {
        item.SetAsBlob(field.AsString());
    }
}

// ---- all audit rows ----

StringList SqlGenerator::BuildStatementScript(const std::string& transactionStart,
                                              const std::string& transactionEnd) {
    // keep lives only inside the if, so the record and audit row are back before the closing line
    // is added. Rows that yield "" are skipped, so a dataset with no changes gives just the two
    // transaction lines. m_blobParams is not reset here, so the blob values of every row collect
    // in one list.
    StringList lines;
    lines.Add(transactionStart.empty() ? "BEGIN TRANSACTION" : transactionStart);
    TOxelDataSet* audit = m_dataSet.AuditDataSet();
    if (audit != nullptr && m_dataSet.Active()) {
        KeepPosition keep(m_dataSet);
        for (audit->First(); !audit->Eof(); audit->Next()) {
            std::string statement = StatementOfAuditRow();
            if (!statement.empty()) {
                lines.Add(std::move(statement));
            }
        }
    }
    lines.Add(transactionEnd.empty() ? "COMMIT" : transactionEnd);
    return lines;
}

// The multi-table loop overwrites UpdateTableName and PrimeFields for each table. Restore puts
// those fields and UpdateMode back and clears m_buildingList when the function leaves, also by
// exception.
std::unique_ptr<TOxelParamList> SqlGenerator::BuildStatementList() {
    auto list = std::make_unique<TOxelParamList>();
    TOxelDataSet* audit = m_dataSet.AuditDataSet();
    if (audit == nullptr || !m_dataSet.Active()) {
        return list;
    }
    m_buildingList = true;
    // A copy, because m_settings itself is changed in the loop.
    const SqlUpdateSettings saved = m_settings;
    KeepPosition keep(m_dataSet);
    struct Restore {
        SqlGenerator& generator;
        const SqlUpdateSettings& saved;
        ~Restore() {
            generator.m_settings.UpdateTableName = saved.UpdateTableName;
            generator.m_settings.PrimeFields = saved.PrimeFields;
            generator.m_settings.UpdateMode = saved.UpdateMode;
            generator.m_buildingList = false;
        }
    } restore{*this, saved};

    // Each non-empty statement takes the blob list along if it holds items, then the list is
    // reset, so every statement carries only its own blob values.
    const auto add = [&](std::string statement) {
        if (statement.empty()) {
            return;
        }
        list->AddValue(Variant(std::move(statement)));
        // In an item of its own: a name cannot hold the list's separator bytes.
        if (m_blobParams && m_blobParams->Count() > 0) {
            list->AddParam(ftMemo, BlobParamsItem, ptInput)
                .SetAsString(m_blobParams->SaveToString(true));
        }
        m_blobParams.reset();
    };

    TOxelMultiTableList layout;
    layout.LoadFromLines(m_settings.MultiTable);
    for (audit->First(); !audit->Eof(); audit->Next()) {
        const SqlStatementKind kind = StatementKind();
        // Deletes, rows that yield nothing, and datasets without a layout use the single-table
        // settings, so a DELETE names only UpdateTableName even when a layout exists.
        if (layout.Count() == 0 || kind == SqlStatementKind::Delete ||
            kind == SqlStatementKind::None) {
            m_settings.UpdateTableName = saved.UpdateTableName;
            m_settings.PrimeFields = saved.PrimeFields;
            if (kind != SqlStatementKind::None) {
                const std::string head = GenerateStatement(m_settings.UpdateTableName);
                add(kind == SqlStatementKind::Insert || head.empty()
                        ? head
                        : head + " " + GenerateWhere(true));
            }
            continue;
        }
        // Each table gets its own name, keys and column list. With tables A and B, an Update row
        // gives "UPDATE A SET ..." and "UPDATE B SET ...", and a table with no changed column
        // gives "", which add drops.
        for (int table = 0; table < layout.Count(); ++table) {
            m_settings.UpdateTableName = layout.TableName(table);
            m_settings.PrimeFields.SetText(layout.KeyFields(table));
            const std::string head = GenerateStatement(m_settings.UpdateTableName,
                                                       layout.TableFields(layout.TableName(table)));
            add(kind == SqlStatementKind::Insert || head.empty()
                    ? head
                    : head + " " + GenerateWhere(true));
        }
    }
    return list;
}

} // namespace oxel
