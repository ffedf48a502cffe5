#include "server/sql_script.h"

#include "platform/convert.h"
#include "platform/exceptions.h"
#include "server/sqlite_database.h"

#include <array>
#include <string>
#include <vector>

namespace oxel::server {

namespace {

constexpr std::array statementKeywords{
    "ALTER",    "ANALYZE",   "ATTACH",  "BEGIN",  "COMMIT", "CREATE",  "DELETE",  "DETACH",
    "DROP",     "END",       "EXPLAIN", "INSERT", "PRAGMA", "REINDEX", "RELEASE", "REPLACE",
    "ROLLBACK", "SAVEPOINT", "SELECT",  "UPDATE", "VACUUM", "WITH"};

bool IsBlank(std::string_view text) {
    return Trim(text).empty();
}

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
bool PreparesWhole(SqliteDatabase& db, std::string_view text) {
    try {
        while (!IsBlank(text)) {
            SqliteStatement statement(db, text, &text);
            if (statement.Empty()) {
                break;
            }
        }
        return true;
    } catch (const EDatabaseError&) {
        return false;
    }
}

void RunStatements(SqliteDatabase& db, std::string_view text, const ParameterBinder& bind) {
    while (!IsBlank(text)) {
        SqliteStatement statement(db, text, &text);
        if (statement.Empty()) {
            break;
        }
        if (bind) {
            bind(statement);
        }
        while (statement.Step()) {
        }
    }
}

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

} // namespace

std::int64_t RunSqlScript(SqliteDatabase& db, std::string_view script,
                          const ParameterBinder& bind) {
    // SQLite reads text only up to a zero byte: what follows would be dropped unseen.
    if (const std::size_t zero = script.find('\0'); zero != std::string_view::npos) {
        throw EDatabaseError("The SQL text holds a zero byte at offset " + std::to_string(zero) +
                             "; nothing of it was run");
    }
    const std::int64_t changesBefore = db.TotalChanges();
    std::string pending;
    for (const std::string_view line : SplitLines(script)) {
        if (!IsBlank(pending) && StartsStatement(line) && PreparesWhole(db, pending)) {
            RunStatements(db, pending, bind);
            pending.clear();
        }
        if (!pending.empty()) {
            pending += "\r\n";
        }
        pending += line;
    }
    RunStatements(db, pending, bind);
    return db.TotalChanges() - changesBefore;
}

} // namespace oxel::server
