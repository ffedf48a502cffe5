/*
 * Runs or inspects a SQL script one statement at a time. ForEachPiece cuts the script at CRLF
 * lines that start with a statement keyword, but only where the text gathered so far prepares
 * completely, and hands each piece on. In RunSqlScript a piece is run before the next one is
 * gathered, so later statements prepare against what earlier pieces did. RunStatements prepares
 * and steps each statement of a piece in turn and reports it to the hooks.
 */
#include "server/sql_script.h"

#include "platform/convert.h"
#include "platform/exceptions.h"
#include "server/database.h"

#include <array>
#include <string>
#include <vector>

namespace oxel::server {

namespace {

// Leading words that may open a new statement; StartsStatement compares a line's first word, in
// upper case, against these.
constexpr std::array statementKeywords{
    "ALTER",    "ANALYZE",   "ATTACH",  "BEGIN",  "COMMIT", "CREATE",  "DELETE",  "DETACH",
    "DROP",     "END",       "EXPLAIN", "INSERT", "PRAGMA", "REINDEX", "RELEASE", "REPLACE",
    "ROLLBACK", "SAVEPOINT", "SELECT",  "UPDATE", "VACUUM", "WITH"};

bool IsBlank(std::string_view text) {
    return Trim(text).empty();
}

// Only the first run of ASCII letters counts: "insert into t" gives INSERT and matches, and
// "SELECTED x" gives SELECTED and does not. A line opening with "(" or "--" gives an empty word
// and never starts a statement.
bool StartsStatement(std::string_view line) {
    const std::string_view trimmed = Trim(line);
    std::size_t end = 0;
    while (end < trimmed.size() && ((trimmed[end] >= 'A' && trimmed[end] <= 'Z') ||
                                    (trimmed[end] >= 'a' && trimmed[end] <= 'z'))) {
        ++end;
    }
    const std::string word = UpperCase(trimmed.substr(0, end));
    for (const char* keyword : statementKeywords) {
        if (word == keyword) {
            return true;
        }
    }
    return false;
}

/// Whether every statement of text prepares: a text cut in the middle of a statement does not.
bool PreparesWhole(Database& db, std::string_view text) {
    try {
        while (!IsBlank(text)) {
            // Prepare moves text past the statement it read; an empty statement means only blanks
            // or comments remain.
            if (db.Prepare(text, &text)->Empty()) {
                break;
            }
        }
        return true;
    } catch (const EDatabaseError&) {
        return false;
    }
}

// Splits at CRLF only, so lines ended by a lone LF stay joined. "a\r\nb" gives a and b, and an
// empty script or a trailing CRLF yields an empty last line.
std::vector<std::string_view> SplitLines(std::string_view script) {
    std::vector<std::string_view> lines;
    for (std::size_t start = 0;;) {
        const std::size_t end = script.find("\r\n", start);
        lines.push_back(script.substr(start, end - start));
        if (end == std::string_view::npos) {
            return lines;
        }
        start = end + 2;
    }
}

void RunStatements(Database& db, std::string_view text, const ScriptHooks& hooks) {
    while (!IsBlank(text)) {
        const auto statement = db.Prepare(text, &text);
        if (statement->Empty()) {
            break;
        }
        StatementOutcome outcome;
        outcome.keyword = StatementKeyword(statement->Text());
        if (hooks.before) {
            hooks.before(*statement, outcome.keyword);
        }
        const std::int64_t changesBefore = db.TotalChanges();
        // Stepping to the end discards any rows; only the side effects and the change counts
        // matter here.
        while (statement->Step()) {
        }
        // TotalChanges is read before and after so the outcome counts this statement alone.
        outcome.changedRows = db.TotalChanges() - changesBefore;
        outcome.insertedRowId = db.LastInsertRowId();
        outcome.inTransaction = db.InTransaction();
        if (hooks.after) {
            hooks.after(outcome);
        }
    }
}

/// Calls run for each piece of the script that ends at a statement's end.
/// SQLite reads text only up to a zero byte: what follows would be dropped unseen.
void RefuseZeroByte(std::string_view script) {
    if (const std::size_t zero = script.find('\0'); zero != std::string_view::npos) {
        throw EDatabaseError("The SQL text holds a zero byte at offset " + std::to_string(zero) +
                             "; nothing of it was run");
    }
}

template <typename RunPiece>
void ForEachPiece(Database& db, std::string_view script, RunPiece run) {
    RefuseZeroByte(script);
    std::string pending;
    for (const std::string_view line : SplitLines(script)) {
        // A keyword line inside a statement, such as a subquery's SELECT line, does not split it,
        // because the text gathered up to it fails to prepare.
        if (!IsBlank(pending) && StartsStatement(line) && PreparesWhole(db, pending)) {
            run(std::string_view(pending));
            pending.clear();
        }
        if (!pending.empty()) {
            pending += "\r\n";
        }
        pending += line;
    }
    // The rest, possibly blank, is always passed on; RunStatements and the keyword loop both stop
    // at blank text.
    run(std::string_view(pending));
}

} // namespace

std::int64_t RunSqlScript(Database& db, std::string_view script, const ScriptHooks& hooks) {
    const std::int64_t changesBefore = db.TotalChanges();
    ForEachPiece(db, script, [&](std::string_view piece) { RunStatements(db, piece, hooks); });
    return db.TotalChanges() - changesBefore;
}

std::int64_t RunSqlScript(Database& db, std::string_view script, const ParameterBinder& bind) {
    ScriptHooks hooks;
    // The same binder is applied before every statement of the script.
    if (bind) {
        hooks.before = [&](Statement& statement, const std::string&) {
            bind(statement);
        };
    }
    return RunSqlScript(db, script, hooks);
}

std::optional<std::vector<std::string>> ScriptKeywords(Database& db, std::string_view script) {
    // Called outside the try so a zero byte still throws instead of giving nullopt.
    RefuseZeroByte(script);
    std::vector<std::string> keywords;
    try {
        ForEachPiece(db, script, [&](std::string_view piece) {
            while (!IsBlank(piece)) {
                const auto statement = db.Prepare(piece, &piece);
                if (statement->Empty()) {
                    break;
                }
                keywords.push_back(StatementKeyword(statement->Text()));
            }
        });
    } catch (const EDatabaseError&) {
        // Any statement that fails to prepare makes the whole answer nullopt, not a partial list.
        return std::nullopt;
    }
    return keywords;
}

std::string StatementKeyword(std::string_view sql) {
    for (;;) {
        sql = Trim(sql);
        if (sql.starts_with("--")) {
            const std::size_t end = sql.find('\n');
            sql = end == std::string_view::npos ? std::string_view() : sql.substr(end + 1);
        } else if (sql.starts_with("/*")) {
            const std::size_t end = sql.find("*/", 2);
            sql = end == std::string_view::npos ? std::string_view() : sql.substr(end + 2);
        } else {
            break;
        }
    }
    std::size_t end = 0;
    while (end < sql.size() &&
           ((sql[end] >= 'A' && sql[end] <= 'Z') || (sql[end] >= 'a' && sql[end] <= 'z'))) {
        ++end;
    }
    return UpperCase(sql.substr(0, end));
}

bool IsTransactionKeyword(std::string_view keyword) {
    return keyword == "BEGIN" || keyword == "COMMIT" || keyword == "END" || keyword == "ROLLBACK" ||
           keyword == "SAVEPOINT" || keyword == "RELEASE";
}

} // namespace oxel::server
