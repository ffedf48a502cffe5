#pragma once

// SQL from the audit rows of a dataset: one INSERT, UPDATE or DELETE per changed record, with
// the values written as literals in the server's dialect. Pure: it reads the dataset, its
// audit rows, the update settings and the dialect, and needs no socket, so the statements can
// be built and checked anywhere (ApplyUpdates sends them; `zephnet dataset sql` prints them).

#include "dataset/audit_data_set.h"
#include "encoding/multi_table_list.h"
#include "encoding/param_list.h"
#include "messaging/sql_dialect.h"
#include "platform/string_list.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace oxel {

class DataSet;
class Field;

/// Which columns form the WHERE clause of an UPDATE or DELETE.
enum TOxelUpdateMode : std::uint8_t { upWhereAll, upWhereChanged, upWhereKeyOnly };

/// What an audit row turns into.
enum class SqlStatementKind { None, Update, Delete, Insert };

/// Replaces the literal of one value: sender is the audited dataset, ds the dataset the value
/// is read from (the dataset or its audit dataset). Setting handled with a non-empty
/// theResult makes theResult the literal.
using TSQLCustomFormatEvent =
    std::function<void(DataSet& sender, DataSet& ds, const std::string& fieldName,
                       std::string& theResult, bool& handled)>;

/// The dataset's settings that shape its statements.
struct SqlUpdateSettings {
    /// Named in every statement and the prefix of qualified column names.
    std::string UpdateTableName;
    /// Key columns, one per line.
    StringList PrimeFields;
    TOxelUpdateMode UpdateMode = upWhereKeyOnly;
    /// Columns never written by INSERT or UPDATE.
    StringList NoSQLFields;
    /// Never written, except as OracleSequence + ".NextVal" when OracleSequence is set.
    std::string AutoIncrementField;
    std::string OracleSequence;
    /// Multi-table layout, lines "Table|Field;Flag" (flag 1: key); empty for one table.
    StringList MultiTable;
    /// The dataset's SQLOptions (the so... bits of protocol_numbers.h): soFetchMemos,
    /// soFetchBlobs, soFetchBytes, soIgnoreAutoIncrement, soForceChange matter here.
    std::int32_t SQLOptions = 0;
};

/// Builds the statements of a dataset's audit rows.
///
/// The builders move the dataset's current record and its audit dataset's row; the script and
/// the list put the record, Filtered and the controls back before they return (also on
/// failure). The single-row operations work on the audit dataset's current row and leave the
/// dataset where the finding rule put it. A PrimeFields or NoSQLFields entry that names no
/// field raises EDatabaseError "Field '<name>' not found" when a statement uses it.
class SqlGenerator {
public:
    SqlGenerator(TOxel2CustomAuditDataSet& dataSet, const SqlUpdateSettings& settings,
                 const SqlDialect& dialect);
    ~SqlGenerator();
    SqlGenerator(const SqlGenerator&) = delete;
    SqlGenerator& operator=(const SqlGenerator&) = delete;

    /// The socket's OnCustomSQLSyntax, when assigned.
    TSQLCustomFormatEvent OnCustomSQLSyntax;

    const SqlUpdateSettings& Settings() const { return m_settings; }
    const SqlDialect& Dialect() const { return m_dialect; }

    // ---- the current audit row ----
    /// Puts the dataset on the audit row's record: false when BookMark <= 0; with umCached the
    /// dataset goes to that record (false when there is none); otherwise its current record is
    /// used.
    bool FindRecord();
    /// The kind of statement the current audit row yields (positions the dataset as
    /// FindRecord does for Delta 0 and 2).
    SqlStatementKind StatementKind();
    /// INSERT, the UPDATE head (through SET) or the DELETE head for the current audit row;
    /// columns (a multi-table layout's fields of table) limits the columns, nullptr for all.
    /// The dataset must stand on the row's record. "" when there is nothing to write.
    std::string GenerateStatement(const std::string& table,
                                  const std::vector<TOxelMultiTableList::Field>* columns = nullptr);
    /// The WHERE clause by UpdateMode over the audit row's (old) values, led by " Where "
    /// when withWhere.
    std::string GenerateWhere(bool withWhere);
    /// " Where " and the PrimeFields conditions with the record's current values (refetching).
    std::string GenerateKeyWhere();
    /// The whole statement of the current audit row ("" for none): it finds the record first.
    std::string StatementOfAuditRow();

    // ---- pieces ----
    /// The literal of column fieldName of source (the dataset or its audit dataset) with the
    /// operator prefix of kind: 0 bare, 1 WHERE condition, 2 SET assignment.
    std::string FormatFieldValue(DataSet& source, const std::string& fieldName, int kind);
    /// The column name as written in a statement.
    std::string QualifiedFieldName(const std::string& table, const std::string& name,
                                   bool forInsert) const;
    /// Whether the column is written by INSERT and UPDATE.
    bool IncludedField(const Field& field) const;
    /// Whether the record's value differs from the audit row's (always with soForceChange).
    bool FieldChanged(const Field& field) const;

    // ---- all audit rows ----
    /// Line 1 transactionStart ("BEGIN TRANSACTION" when empty), one line per statement, last
    /// line transactionEnd ("COMMIT" when empty). Blob parameters collect in BlobParams.
    StringList BuildStatementScript(const std::string& transactionStart = "",
                                    const std::string& transactionEnd = "");
    /// The name of the item that follows a statement which wrote blob parameters.
    static constexpr const char* BlobParamsItem = "BlobParams";
    /// One text item per statement (added with AddValue). With a multi-table layout an UPDATE
    /// or INSERT row yields one statement per table. A statement that wrote blob parameters is
    /// followed by an item named BlobParamsItem holding the blob list's SaveToString(true).
    std::unique_ptr<TOxelParamList> BuildStatementList();

    // ---- blob parameters ----
    /// The values of the blob-like columns written so far (one ftMemo/ftBlob item per
    /// column, named by the column); nullptr before the first.
    TOxelParamList* BlobParams() const { return m_blobParams.get(); }
    /// Hands the collected blob parameters over (nullptr when none) and starts afresh.
    std::unique_ptr<TOxelParamList> TakeBlobParams() { return std::move(m_blobParams); }

private:
    class KeepPosition;

    Field& AuditColumnOf(const Field& field) const;
    bool BlobAdmitted(const Field& field) const;
    bool HasInsertValue(const Field& field) const;
    bool InColumns(const Field& field,
                   const std::vector<TOxelMultiTableList::Field>* columns) const;
    bool IsAutoIncrementField(const Field& field) const;
    bool InNoSQLFields(const Field& field) const;
    std::string GenericLiteral(const Field& field) const;
    std::string DateLiteral(const Field& field, const std::string& generic) const;
    std::string TimeText(double value) const;
    void AddBlobParam(const Field& field);
    std::string InsertStatement(const std::string& table,
                                const std::vector<TOxelMultiTableList::Field>* columns);
    std::string UpdateHead(const std::string& table,
                           const std::vector<TOxelMultiTableList::Field>* columns);
    std::string WhereTerminator() const;
    std::int32_t AuditInteger(const char* column) const;

    TOxel2CustomAuditDataSet& m_dataSet;
    SqlUpdateSettings m_settings;
    SqlDialect m_dialect;
    std::unique_ptr<TOxelParamList> m_blobParams;
    /// Set while BuildStatementList runs: blob-like columns take part even with umManual.
    bool m_buildingList = false;
};

} // namespace oxel
