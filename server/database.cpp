/*
 * Chooses the database back end from the connection target, PostgreSQL for a URI or libpq keyword
 * string and SQLite for anything else, and holds small SQL helpers both back ends share.
 */
#include "server/database.h"

#include "messaging/sql_dialect.h"
#include "platform/convert.h"
#include "platform/exceptions.h"
#include "server/postgres_database.h"
#include "server/sqlite_database.h"

#include <array>
#include <libpq-fe.h>

namespace oxel::server {

// Every dialect built here uses ODBC update syntax and ISO date and time masks; only the options
// differ.
SqlDialect IsoDialect(std::uint32_t options) {
    SqlDialect dialect;
    dialect.Options = options;
    dialect.UpdateSyntax = usODBC;
    dialect.DateMask = "YYYY-MM-DD";
    dialect.DateTimeMask = "YYYY-MM-DD HH:NN:SS";
    dialect.TimeMask = "HH:NN:SS";
    return dialect;
}

bool IsPostgresTarget(std::string_view target) {
    if (target.starts_with("postgresql://") || target.starts_with("postgres://")) {
        return true;
    }
    // A keyword/value connection string starts with one of libpq's keywords; a file name that
    // happens to hold "=" does not.
    constexpr std::array keywords{"host=", "hostaddr=", "dbname=", "user=", "port=", "service="};
    // Leading whitespace is ignored for keyword strings but not for URIs.
    const std::string_view trimmed = Trim(target);
    for (const char* keyword : keywords) {
        if (trimmed.starts_with(keyword)) {
            return true;
        }
    }
    return false;
}

bool TargetHoldsPassword(std::string_view target) {
    char* error = nullptr;
    // When parsing fails, options is null, the loop does not run and the answer is false; an empty
    // password counts as none.
    PQconninfoOption* options = PQconninfoParse(std::string(target).c_str(), &error);
    PQfreemem(error);
    bool holds = false;
    for (PQconninfoOption* option = options; option && option->keyword; ++option) {
        if (std::string_view(option->keyword) == "password" && option->val && *option->val) {
            holds = true;
        }
    }
    PQconninfoFree(options);
    return holds;
}

std::unique_ptr<Database> OpenDatabase(const DatabaseSettings& settings) {
    if (IsPostgresTarget(settings.target)) {
        return std::make_unique<PostgresDatabase>(settings);
    }
    return std::make_unique<SqliteDatabase>(settings.target, settings.allowOtherFiles);
}

std::string QuoteIdentifier(std::string_view name) {
    std::string quoted = "\"";
    // Each embedded double quote is doubled: a"b becomes "a""b".
    for (const char c : name) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + '"';
}

} // namespace oxel::server
