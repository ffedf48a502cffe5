/*
 * Applies a client's updates and gathers the result in an UpdateAnswer: error text, rows each
 * statement changed, and refetched values per dataset. A script runs whole with one parameter list
 * bound to each statement, its row statements paired in order with refetch rows. A statement list
 * is parsed into statements and dataset entries, then into UpdateSteps. RunSteps runs these either
 * in one all-or-nothing transaction or with a savepoint per step, keeping successes and listing
 * failures by record id. Input errors are reported before anything runs.
 */
#include "server/apply_updates.h"

#include "encoding/param_list.h"
#include "platform/convert.h"
#include "platform/exceptions.h"
#include "server/database.h"
#include "server/parameter_binding.h"
#include "server/refetch.h"
#include "server/server_limits.h"

#include <algorithm>

namespace oxel::server {

namespace {

// A transaction name ending in this byte asks RunStatementListUpdate to keep the statements that
// succeed.
constexpr char keepSuccessesMark = '\x02';
// Put before the saved failure list when that list becomes the answer's error text.
constexpr char failureListMark = '\x04';
constexpr std::string_view blobParamsItem = "BlobParams";

std::unique_ptr<TOxelParamList> ReadList(std::string_view text) {
    return TOxelParamList::CreateFromString(text, plfStandard, MaxRequestItems);
}

/// A message fit to be an item's name: separators and line breaks would break the list.
std::string AsItemName(std::string_view message) {
    std::string name(message);
    // Every byte below a blank becomes a blank, e.g. "a\nb" gives "a b".
    std::replace_if(
        name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < ' '; }, ' ');
    return name;
}

// Counts the statements that are not transaction control; these are the ones paired with refetch
// rows.
std::size_t RowStatementCount(const std::vector<std::string>& keywords) {
    return static_cast<std::size_t>(
        std::count_if(keywords.begin(), keywords.end(),
                      [](const std::string& k) { return !IsTransactionKeyword(k); }));
}

/// Refuses a refetch text whose pairs do not match the script's row statements one for one.
void CheckPairsMatch(Database& db, std::string_view script, const RefetchRequest& refetch) {
    // Checked before anything runs. Every statement must compile up front, and the count of row
    // statements must equal the refetch rows, e.g. two row statements plus a transaction statement
    // need 2 rows.
    const auto keywords = ScriptKeywords(db, script);
    if (!keywords) {
        throw EDatabaseError("Refetch text given for a script whose statements do not all "
                             "compile before it runs; nothing was run");
    }
    const std::size_t statements = RowStatementCount(*keywords);
    if (statements != refetch.RowCount()) {
        throw EDatabaseError("Refetch text: " + std::to_string(refetch.RowCount()) + " rows for " +
                             std::to_string(statements) +
                             " row statements of the script; nothing was run");
    }
}

/// One statement of a list with the blob parameters it carries.
struct ListStatement {
    std::string text;
    std::unique_ptr<TOxelParamList> blobs;
};

/// A dataset's share of a statement list and its refetch text.
struct DataSetEntry {
    std::int32_t dataSetId = 0;
    // first and count select the entry's slice of the statement list; the slices follow one
    // another in order.
    std::size_t first = 0;
    std::size_t count = 0;
    std::unique_ptr<RefetchRequest> refetch;
};

std::vector<ListStatement> ReadStatements(std::string_view text) {
    std::vector<ListStatement> statements;
    const auto list = ReadList(text);
    for (const auto& item : *list) {
        // A param list cannot hold another list in a name: its separators cut the item apart,
        // and what reads as its value is no longer the statement.
        if (std::any_of(item->Name().begin(), item->Name().end(),
                        [](char c) { return static_cast<unsigned char>(c) < ' '; })) {
            throw EDatabaseError("Statement " + std::to_string(statements.size() + 1) +
                                 " is unreadable: its item's name holds control bytes (blob "
                                 "parameters go in an item named BlobParams after the "
                                 "statement); nothing was run");
        }
        // A BlobParams item (trimmed, any case) belongs to the statement just before it. A second
        // one after the same statement replaces the first.
        if (SameText(Trim(item->Name()), blobParamsItem)) {
            if (statements.empty()) {
                throw EDatabaseError("The statement list starts with blob parameters that "
                                     "belong to no statement");
            }
            statements.back().blobs = ReadList(item->StoredValue());
        } else {
            statements.push_back({item->StoredValue(), nullptr});
        }
    }
    return statements;
}

std::vector<DataSetEntry> ReadEntries(Database& db, std::string_view text,
                                      std::size_t statementCount, std::int32_t dataSetId) {
    std::vector<DataSetEntry> entries;
    std::size_t next = 0;
    const auto list = ReadList(text);
    for (const auto& item : *list) {
        const std::string_view name = Trim(item->Name());
        const std::size_t dot = name.find('.');
        DataSetEntry entry;
        entry.first = next;
        // A name of the form "<id>.<count>" gives the next count statements to dataset id, while a
        // bare number takes all that remain for the requesting dataset. e.g. 5 statements with
        // entries "7.2" and "9": statements 0-1 go to dataset 7 and 2-4 to dataSetId, and the 9
        // itself is unused.
        if (dot == std::string_view::npos) {
            // Named by the dataset object alone: the rest of the statements, answered to the
            // dataset that sent the request.
            if (!TryStrToInt(name)) {
                throw EDatabaseError("Dataset entry " + std::string(name) +
                                     " is not named by a number");
            }
            entry.dataSetId = dataSetId;
            // next never exceeds statementCount here, so min only guards the subtraction. After a
            // bare entry, any later bare or ".0" entry gets 0 statements, and a later entry with a
            // positive count overflows the check below.
            entry.count = statementCount - std::min(next, statementCount);
        } else {
            const auto id = TryStrToInt(name.substr(0, dot));
            const auto count = TryStrToInt(name.substr(dot + 1));
            if (!id || !count || *count < 0) {
                throw EDatabaseError("Dataset entry " + std::string(name) +
                                     " is not named <DataSetId>.<statements>");
            }
            entry.dataSetId = *id;
            entry.count = static_cast<std::size_t>(*count);
        }
        next += entry.count;
        if (next > statementCount) {
            throw EDatabaseError("The dataset entries name more statements than the request "
                                 "holds (" +
                                 std::to_string(statementCount) + ")");
        }
        // An empty value means no refetch for the entry. A given one must have exactly one row per
        // statement of the entry.
        if (!item->StoredValue().empty()) {
            entry.refetch = std::make_unique<RefetchRequest>(db, item->StoredValue());
            if (entry.refetch->RowCount() != entry.count) {
                throw EDatabaseError("Refetch text of dataset entry " + std::string(name) + ": " +
                                     std::to_string(entry.refetch->RowCount()) + " rows for " +
                                     std::to_string(entry.count) + " statements");
            }
        }
        entries.push_back(std::move(entry));
    }
    // No entries gives one entry over all statements for the requesting dataset; otherwise the
    // counts must add up exactly.
    if (entries.empty()) {
        entries.push_back({dataSetId, 0, statementCount, nullptr});
    } else if (next != statementCount) {
        throw EDatabaseError("The dataset entries name " + std::to_string(next) +
                             " statements; the request holds " + std::to_string(statementCount));
    }
    return entries;
}

/// Runs one statement of a list: the server holds the transaction, so the statement may not.
StatementOutcome RunListStatement(Database& db, const ListStatement& statement,
                                  std::int32_t recordId) {
    std::optional<ParameterItems> blobs;
    if (statement.blobs) {
        // The blob parameters are bound to each prepared statement the text yields, not only the
        // first.
        blobs.emplace(*statement.blobs);
    }
    StatementOutcome result;
    ScriptHooks hooks;
    hooks.before = [&](Statement& prepared, const std::string& keyword) {
        if (IsTransactionKeyword(keyword)) {
            throw EDatabaseError(keyword + " is not allowed in an applied statement: the server "
                                           "runs the transaction");
        }
        if (blobs) {
            blobs->Bind(prepared);
        }
    };
    // Runs after each statement of the text. An UPDATE or DELETE that changed no row raises via
    // CheckNoConflict; the first statement gives the keyword and inserted row id, and changed rows
    // are summed over all.
    hooks.after = [&](const StatementOutcome& outcome) {
        CheckNoConflict(outcome, recordId, statement.text);
        if (result.keyword.empty()) {
            result.keyword = outcome.keyword;
            result.insertedRowId = outcome.insertedRowId;
        }
        result.changedRows += outcome.changedRows;
    };
    RunSqlScript(db, statement.text, hooks);
    return result;
}

void AddRefetched(Database& db, UpdateAnswer& answer, std::int32_t dataSetId,
                  RefetchRequest& refetch) {
    auto values = std::make_unique<TOxelParamList>();
    refetch.Collect(db, *values);
    // A dataset with nothing refetched gets no entry in the answer.
    if (values->Count() > 0) {
        answer.refetched.emplace_back(dataSetId, std::move(values));
    }
}

} // namespace

UpdateAnswer RunScriptUpdate(Database& db, std::string_view script, std::string_view paramsText,
                             std::string_view refetchText, std::int32_t dataSetId) {
    UpdateAnswer answer;
    std::unique_ptr<TOxelParamList> params;
    std::unique_ptr<RefetchRequest> refetch;
    // Parsing and the pair check happen before the script starts. A failure there returns only the
    // error, with no rows reported.
    try {
        params = ReadList(paramsText);
        if (!refetchText.empty()) {
            refetch = std::make_unique<RefetchRequest>(db, refetchText);
            CheckPairsMatch(db, script, *refetch);
        }
    } catch (const Exception& error) {
        answer.error = error.what();
        return answer;
    }
    const ParameterItems items(*params);
    std::vector<StatementOutcome> outcomes;
    std::size_t row = 0;
    ScriptHooks hooks;
    hooks.before = [&](Statement& statement, const std::string& keyword) {
        // Stops the script before a row statement that has no refetch row left. row counts only
        // row statements and is advanced in the after hook.
        if (refetch && !IsTransactionKeyword(keyword) && row >= refetch->RowCount()) {
            throw EDatabaseError("Refetch text: fewer rows than the script has row statements");
        }
        items.Bind(statement);
    };
    hooks.after = [&](const StatementOutcome& outcome) {
        outcomes.push_back(outcome);
        if (refetch && !IsTransactionKeyword(outcome.keyword)) {
            refetch->NoteStatement(row++, outcome.keyword, outcome.changedRows,
                                   outcome.insertedRowId);
        }
    };
    // Set before running so that rows are reported even when the script fails part way.
    answer.reportRows = true;
    try {
        RunSqlScript(db, script, hooks);
        if (refetch) {
            AddRefetched(db, answer, dataSetId, *refetch);
        }
    } catch (const Exception& error) {
        answer.error = error.what();
        // Only a transaction the script opened is taken back; statements that ran on their
        // own stay applied, and the rows say so.
        if (db.InTransaction()) {
            db.RollbackQuietly();
            // Walks back from the last outcome while statements were inside the transaction,
            // zeroing their rows. With A outside and B, C inside, B and C report 0 and A keeps its
            // count.
            for (auto it = outcomes.rbegin(); it != outcomes.rend() && it->inTransaction; ++it) {
                it->changedRows = 0;
            }
        }
    }
    for (const StatementOutcome& outcome : outcomes) {
        answer.statementRows.push_back(outcome.changedRows);
    }
    return answer;
}

UpdateAnswer RunStatementListUpdate(Database& db, std::string_view transactionName,
                                    std::string_view statementsText, std::string_view entriesText,
                                    std::int32_t dataSetId) {
    UpdateAnswer answer;
    const bool keepSuccesses = transactionName.ends_with(keepSuccessesMark);
    std::vector<ListStatement> statements;
    std::vector<DataSetEntry> entries;
    std::vector<UpdateStep> steps;
    try {
        statements = ReadStatements(statementsText);
        entries = ReadEntries(db, entriesText, statements.size(), dataSetId);
        for (const DataSetEntry& entry : entries) {
            // Keeping successes reports failures by record id, which only a refetch text provides;
            // an entry without statements needs none.
            if (keepSuccesses && entry.count > 0 && !entry.refetch) {
                throw EDatabaseError("Keeping the statements that succeed needs the record id "
                                     "of each statement: a refetch text with a pair each");
            }
            // Steps are built entry by entry, and the entries cover the statements in order. So
            // step k runs statement k, and outcomes later line up with statement indexes.
            for (std::size_t i = entry.first; i < entry.first + entry.count; ++i) {
                UpdateStep step;
                step.recordId = entry.refetch ? entry.refetch->RecordId(i - entry.first) : 0;
                step.description = statements[i].text;
                // The lambda holds a reference into statements, which is not resized after this
                // loop. Without a refetch, the record id is 0.
                step.run = [&db, &statement = statements[i], id = step.recordId] {
                    return RunListStatement(db, statement, id);
                };
                steps.push_back(std::move(step));
            }
        }
    } catch (const Exception& error) {
        answer.error = error.what();
        return answer;
    }
    std::vector<std::optional<StatementOutcome>> outcomes;
    TOxelParamList failures;
    try {
        outcomes = RunSteps(db, steps, keepSuccesses, failures);
        for (const DataSetEntry& entry : entries) {
            if (!entry.refetch) {
                continue;
            }
            for (std::size_t i = entry.first; i < entry.first + entry.count; ++i) {
                // A nullopt outcome is a statement that failed and was rolled back in
                // keep-successes mode; its refetch row is not noted.
                if (const auto& outcome = outcomes[i]) {
                    entry.refetch->NoteStatement(i - entry.first, outcome->keyword,
                                                 outcome->changedRows, outcome->insertedRowId);
                }
            }
            AddRefetched(db, answer, entry.dataSetId, *entry.refetch);
        }
    } catch (const Exception& error) {
        // RunSteps either returns outcomes or throws with none. Outcomes are present only when the
        // failure came from the refetch work after the commit, and then rows are still reported.
        answer.error = error.what();
        if (outcomes.empty()) {
            return answer; // nothing was applied
        }
    }
    ReportOutcomes(answer, outcomes, failures);
    return answer;
}

void ReportOutcomes(UpdateAnswer& answer,
                    const std::vector<std::optional<StatementOutcome>>& outcomes,
                    const TOxelParamList& failures) {
    // Failed steps report 0 rows. The failure list becomes the error text only when no other error
    // is set.
    answer.reportRows = true;
    for (const auto& outcome : outcomes) {
        answer.statementRows.push_back(outcome ? outcome->changedRows : 0);
    }
    if (answer.error.empty() && failures.Count() > 0) {
        answer.error = FailureListText(failures);
    }
}

std::vector<std::optional<StatementOutcome>> RunSteps(Database& db,
                                                      const std::vector<UpdateStep>& steps,
                                                      bool keepSuccesses,
                                                      TOxelParamList& failures) {
    if (keepSuccesses) {
        return RunKeepingSuccesses(db, steps, failures);
    }
    std::vector<std::optional<StatementOutcome>> outcomes;
    for (StatementOutcome& outcome : RunAllOrNothing(db, steps)) {
        outcomes.emplace_back(std::move(outcome));
    }
    return outcomes;
}

std::vector<StatementOutcome> RunAllOrNothing(Database& db, const std::vector<UpdateStep>& steps) {
    std::vector<StatementOutcome> outcomes;
    // One transaction around all steps. The first exception rolls everything back and is rethrown,
    // so no outcomes reach the caller.
    db.Execute("BEGIN");
    try {
        for (const UpdateStep& step : steps) {
            outcomes.push_back(step.run());
        }
        db.Execute("COMMIT");
    } catch (...) {
        db.RollbackQuietly();
        throw;
    }
    return outcomes;
}

std::vector<std::optional<StatementOutcome>>
RunKeepingSuccesses(Database& db, const std::vector<UpdateStep>& steps, TOxelParamList& failures) {
    std::vector<std::optional<StatementOutcome>> outcomes;
    db.Execute("BEGIN");
    try {
        for (const UpdateStep& step : steps) {
            // Each step gets its own savepoint, released on success so that the same name can be
            // reused without nesting.
            db.Execute("SAVEPOINT apply_step");
            try {
                outcomes.emplace_back(step.run());
                db.Execute("RELEASE apply_step");
            } catch (const Exception& error) {
                // Some failures end the whole transaction in SQLite; then nothing was kept.
                if (!db.InTransaction()) {
                    throw EDatabaseError(std::string("The database rolled back the whole "
                                                     "update, nothing was applied: ") +
                                         error.what());
                }
                // Undoes just the failed step and drops its savepoint. The failure is listed with
                // the error message as its name and the record id as its value, and a nullopt
                // keeps outcomes aligned with steps.
                db.Execute("ROLLBACK TO apply_step");
                db.Execute("RELEASE apply_step");
                failures.AddParam(ftInteger, AsItemName(error.what()), ptInput)
                    .SetAsInteger(step.recordId);
                outcomes.emplace_back(std::nullopt);
            }
        }
        db.Execute("COMMIT");
    } catch (...) {
        db.RollbackQuietly();
        throw;
    }
    return outcomes;
}

std::string FailureListText(const TOxelParamList& failures) {
    return failureListMark + failures.SaveToString(false);
}

void CheckNoConflict(const StatementOutcome& outcome, std::int32_t recordId,
                     const std::string& description) {
    // An UPDATE or DELETE that changed no row counts as a conflict. For record 12 the message is
    // RecordConflictText, " (record 12): " and the statement; a record id of 0 leaves the record
    // part out.
    if ((outcome.keyword == "UPDATE" || outcome.keyword == "DELETE") && outcome.changedRows == 0) {
        std::string text(RecordConflictText);
        if (recordId != 0) {
            text += " (record " + std::to_string(recordId) + ")";
        }
        throw EDatabaseError(text + ": " + description);
    }
}

} // namespace oxel::server
