#pragma once

// The client dataset as programs use it. The update layer turns the audited edits into SQL and
// applies them on the server (ApplyUpdates): where the SQL is written, how the statements are
// wrapped in a transaction, how values the server fills in come back, and what a failure
// leaves pending. The published class adds the settings of the design tools.

#include "clientdata/base_client_data_set.h"
#include "clientdata/sql_generator.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace oxel {

/// Where the SQL of an apply is written.
enum TGenerateSQLLocation : std::uint8_t { gsClient, gsServer };

/// How ApplyUpdates wraps the statements; values above 3 behave as tmSQLTransaction.
enum TOxelTransactionMethod : std::uint8_t {
    tmNoTransaction,
    tmSQLTransaction,
    tmServerTransaction,
    tmCommitAnySuccess
};

class TOxelUpdateClientDataSet : public TOxelBaseClientDataSet {
public:
    using AfterRefetchEvent =
        std::function<void(TOxelUpdateClientDataSet& sender, const StringList& bookMarks)>;

    static constexpr const char* resNotConnected = "No OxelclientSocket or it is not connected!";
    static constexpr const char* resTransactionFailed = "[OXEL] Transaction Failed! \r";
    /// Raised when a statement of an apply changed no row: the record is no longer as it was
    /// read, and its edit stays pending.
    static constexpr const char* resRecordChanged = "Record changed or deleted by another user";

    TOxelUpdateClientDataSet();
    ~TOxelUpdateClientDataSet() override;

    // ---- the settings that shape the statements ----
    const std::string& EditMode() const { return m_editMode; }
    void SetEditMode(std::string text) { m_editMode = std::move(text); }
    TOxelUpdateMode UpdateMode() const { return m_updateMode; }
    void SetUpdateMode(TOxelUpdateMode mode) { m_updateMode = mode; }
    const std::string& UpdateTableName() const { return m_updateTableName; }
    void SetUpdateTableName(std::string name) { m_updateTableName = std::move(name); }
    StringList& NoSQLFields() { return m_noSQLFields; }
    StringList& RefetchOnInsert() { return m_refetchOnInsert; }
    /// The multi-table layout (FMultiTable), lines "Table|Field;Flag".
    StringList& MultiTable() { return m_multiTable; }
    const std::string& AutoIncrementField() const { return m_autoIncrementField; }
    void SetAutoIncrementField(std::string name) { m_autoIncrementField = std::move(name); }
    const std::string& OracleSequence() const { return m_oracleSequence; }
    void SetOracleSequence(std::string name) { m_oracleSequence = std::move(name); }
    TGenerateSQLLocation SQLGenerateLocation() const { return m_generateLocation; }
    /// gsServer also makes UpdateMethod umCached; at design time EditMode tells the choice.
    void SetSQLGenerateLocation(TGenerateSQLLocation location);
    /// Options sent with provider transactions.
    TOxelParamList& ProviderOptions() { return m_providerOptions; }
    AfterRefetchEvent AfterRefetchOnInsert;

    /// The settings and the socket's dialect, as the statement builder takes them.
    SqlUpdateSettings UpdateSettings();
    /// A statement builder over this dataset with the socket's dialect (the defaults without a
    /// socket) and its OnCustomSQLSyntax.
    std::unique_ptr<SqlGenerator> MakeSqlGenerator();

    // ---- applying ----
    /// Applies the pending edits by the transaction method; errorText receives the server's
    /// error text of the server-transaction paths before they raise.
    void ApplyUpdates(std::uint8_t method, std::string& errorText);
    void ApplyUpdates(std::uint8_t method = tmNoTransaction);
    /// 1: AutoIncrementField stands in PrimeFields and RefetchOnInsert; 2: both lists are
    /// filled; 0: no refetch.
    int RefetchMode();
    /// The refetch settings and one pair per audit row that yields a statement; "" unless the
    /// refetch mode is not 0 or force.
    std::string RefetchText(bool force);

    // ---- what the socket delivers ----
    void ApplyRefetchedValues(const TOxelParamList& params) override;
    void SetStatementRows(const std::string& rows) override { m_statementRows = rows; }
    /// The rows each statement of the last apply changed (transaction lines included), as far
    /// as the server reported them; empty when it did not.
    std::vector<std::int64_t> LastStatementRows() const;

protected:
    void DoAfterPost() override;
    void DoAfterDelete() override;

private:
    /// tmNoTransaction and tmSQLTransaction: one statement script through tkExecSQL.
    void ApplyScript(bool inTransaction);
    /// gsClient, tmServerTransaction and tmCommitAnySuccess: the statement list through
    /// tkApplyUpdates.
    void ApplyStatementList(bool commitAnySuccess, std::string& errorText);
    /// gsServer, tmServerTransaction: the update package through tkProviderApply.
    void ApplyThroughProvider(std::string& errorText);
    /// gsServer, tmCommitAnySuccess.
    void RunProviderTransaction();
    /// What a script the server answered leaves pending, from the rows each line changed;
    /// raises for failures and conflicts.
    void SettleScript(const std::string& error, bool inTransaction,
                      const std::vector<std::int64_t>& rows,
                      const std::vector<std::int32_t>& auditRowOfLine, const Bookmark& before);
    void SettleCommitAnySuccess(const std::string& error);
    /// The audit rows with a statement, in order, by the audit dataset's record ids.
    std::vector<std::int32_t> AuditRowsWithStatements(SqlGenerator& generator);
    /// Deletes the audit rows whose audit record ids are listed.
    void DropAuditRows(const std::vector<std::int32_t>& auditRecordIds);
    void EmptyAudit();
    /// before: the record current when the apply began, for a retry.
    void HandlePostError(const std::string& text, const Bookmark& before);
    TOxelClientSocket& RequireConnectedSocket() const;

    std::string m_editMode = "Read Only";
    TOxelUpdateMode m_updateMode = upWhereKeyOnly;
    std::string m_updateTableName;
    StringList m_noSQLFields;
    StringList m_refetchOnInsert;
    StringList m_multiTable;
    std::string m_autoIncrementField;
    std::string m_oracleSequence;
    TGenerateSQLLocation m_generateLocation = gsClient;
    TOxelParamList m_providerOptions;
    /// The rows each statement of the last script changed, when the server reported them.
    std::string m_statementRows;
    bool m_applying = false;
};

class TOxelClientDataSet : public TOxelUpdateClientDataSet {
public:
    /// Whether the populate form rebuilds the fields and data from a new result.
    bool ResetFieldsOnSQLChanges() const { return m_resetFieldsOnSQLChanges; }
    void SetResetFieldsOnSQLChanges(bool reset) { m_resetFieldsOnSQLChanges = reset; }
    /// Kept with the dataset for the design tools; nothing here reads it.
    const std::string& SQLWorkBench() const { return m_sqlWorkBench; }
    void SetSQLWorkBench(std::string text) { m_sqlWorkBench = std::move(text); }

private:
    bool m_resetFieldsOnSQLChanges = true;
    std::string m_sqlWorkBench;
};

} // namespace oxel
