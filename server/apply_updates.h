#pragma once

// The update requests of client datasets: a statement script (tkExecSQL), a statement list
// applied as one transaction or keeping every statement that succeeds (tkApplyUpdates), and
// the runners that the server-written updates (provider_apply.h) share with them.

#include "server/sql_script.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace oxel {
class TOxelParamList;
}

namespace oxel::server {

class Database;

/// The text of a zero-row UPDATE or DELETE: the row is not as the client last read it.
inline constexpr std::string_view RecordConflictText = "Record changed or deleted by another user";

/// What an update request did, for its answer.
struct UpdateAnswer {
    /// Whether the rows-affected push goes out (with statementRows).
    bool reportRows = false;
    /// The rows each statement changed and kept, in order; after a failed script, those of
    /// the statements that ran before the error (0 for what a rollback took back).
    std::vector<std::int64_t> statementRows;
    /// Refetched values (pairs of dataset text and record id) by the DataSetId they go to.
    std::vector<std::pair<std::int32_t, std::unique_ptr<TOxelParamList>>> refetched;
    /// The error answered; empty for success.
    std::string error;
    /// The rows a provider update committed, for the other clients registered for the
    /// provider: the provider's name and a dataset text ("OxelChange", a control column, the
    /// table's columns).
    struct ProviderChanges {
        std::string provider;
        std::string dataSetText;
    };
    std::vector<ProviderChanges> broadcasts;
};

/// tkExecSQL: runs the script with its blob parameters, then reads back the rows that the
/// refetch text asks for. Without a transaction of its own each statement stays applied when
/// a later one fails; a transaction the script opened is rolled back.
UpdateAnswer RunScriptUpdate(Database& db, std::string_view script, std::string_view paramsText,
                             std::string_view refetchText, std::int32_t dataSetId);

/// tkApplyUpdates: the statements in one transaction, or with a transaction name ending in
/// byte 2 each in its own savepoint, keeping those that succeed; a zero-row UPDATE or DELETE
/// fails as a conflict.
UpdateAnswer RunStatementListUpdate(Database& db, std::string_view transactionName,
                                    std::string_view statementsText, std::string_view entriesText,
                                    std::int32_t dataSetId);

/// One statement of an update, run on its own: it returns what it did and throws
/// EDatabaseError for a failure, a conflict included.
struct UpdateStep {
    std::int32_t recordId = 0;
    std::string description; ///< names the statement in a conflict's text
    std::function<StatementOutcome()> run;
};

/// Runs every step in one transaction; on the first failure rolls back and rethrows.
std::vector<StatementOutcome> RunAllOrNothing(Database& db, const std::vector<UpdateStep>& steps);

/// Runs each step in its own savepoint inside one transaction, keeping those that succeed;
/// a failed step's result is empty and its message is added to failures as an item named by
/// the message whose value is the record id. Throws, with nothing applied, when the database
/// gives up the whole transaction.
std::vector<std::optional<StatementOutcome>>
RunKeepingSuccesses(Database& db, const std::vector<UpdateStep>& steps, TOxelParamList& failures);

/// RunKeepingSuccesses when keepSuccesses, otherwise RunAllOrNothing with every result set.
std::vector<std::optional<StatementOutcome>> RunSteps(Database& db,
                                                      const std::vector<UpdateStep>& steps,
                                                      bool keepSuccesses, TOxelParamList& failures);

/// Puts the rows each step changed (0 for a step that did not run) into the answer and, when
/// nothing else failed, the list of failed steps as its error.
void ReportOutcomes(UpdateAnswer& answer,
                    const std::vector<std::optional<StatementOutcome>>& outcomes,
                    const TOxelParamList& failures);

/// The error text of failed steps as the client reads it: byte 4, then the list.
std::string FailureListText(const TOxelParamList& failures);

/// Throws the conflict error when outcome is an UPDATE or DELETE that changed no row.
void CheckNoConflict(const StatementOutcome& outcome, std::int32_t recordId,
                     const std::string& description);

} // namespace oxel::server
