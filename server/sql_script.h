#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace oxel::server {

class Database;
class Statement;

/// Binds the parameters a statement names; called once per prepared statement.
using ParameterBinder = std::function<void(Statement&)>;

/// What one statement of a script did.
struct StatementOutcome {
    std::string keyword;            ///< its first word in upper case: "INSERT", "BEGIN", ...
    std::int64_t changedRows = 0;   ///< rows it changed, its triggers' changes included
    std::int64_t insertedRowId = 0; ///< the last row id an INSERT gave, right after it
    bool inTransaction = false;     ///< a transaction was open right after it
    /// The row ids a statement returned (Database::ReturningRowId).
    std::vector<std::int64_t> returnedRowIds;
};

/// Called around every statement of a script. before runs once the statement is prepared and
/// binds it; what it throws stops the script there, the statement not run. after reports
/// each statement that ran to its end.
struct ScriptHooks {
    std::function<void(Statement& statement, const std::string& keyword)> before;
    std::function<void(const StatementOutcome& outcome)> after;
};

/// Runs a statement script as clients send it: statements end at ";" and at a line break
/// (CR LF) that is followed by a line starting a new statement, provided the text before the
/// break is a statement on its own. So generated scripts with one statement per line run line
/// by line, while a statement typed over several lines ("DELETE FROM t" CR LF "WHERE ...")
/// stays whole. A bare CR is whitespace. Returns the rows changed; throws EDatabaseError with
/// the database's message, leaving any transaction the script opened to the caller, and
/// before running anything for a script that holds a zero byte.
std::int64_t RunSqlScript(Database& db, std::string_view script, const ScriptHooks& hooks);
std::int64_t RunSqlScript(Database& db, std::string_view script,
                          const ParameterBinder& bind = nullptr);

/// The first keyword of each statement of a script, cut as RunSqlScript cuts it but without
/// running anything; nullopt when a part does not prepare before the parts ahead of it ran
/// (a statement on a table the script creates). Throws EDatabaseError for a zero byte.
std::optional<std::vector<std::string>> ScriptKeywords(Database& db, std::string_view script);

/// The first word of a statement's text in upper case, after blanks and comments.
std::string StatementKeyword(std::string_view sql);

/// BEGIN, COMMIT, END, ROLLBACK, SAVEPOINT and RELEASE: statements about a transaction, not
/// about rows.
bool IsTransactionKeyword(std::string_view keyword);

} // namespace oxel::server
