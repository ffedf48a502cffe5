#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace oxel::server {

class SqliteDatabase;
class SqliteStatement;

/// Binds the parameters a statement names; called once per prepared statement.
using ParameterBinder = std::function<void(SqliteStatement&)>;

/// Runs a statement script as clients send it: statements end at ";" and at a line break
/// (CR LF) that is followed by a line starting a new statement, provided the text before the
/// break is a statement on its own. So generated scripts with one statement per line run line
/// by line, while a statement typed over several lines ("DELETE FROM t" CR LF "WHERE ...")
/// stays whole. A bare CR is whitespace. Returns the rows changed; throws EDatabaseError with
/// the database's message, leaving any transaction the script opened to the caller, and
/// before running anything for a script that holds a zero byte.
std::int64_t RunSqlScript(SqliteDatabase& db, std::string_view script,
                          const ParameterBinder& bind = nullptr);

} // namespace oxel::server
