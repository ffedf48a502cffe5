#pragma once

// Reading PostgreSQL statement text without a server: where the first statement ends, which
// parameters it names, and the words it is made of outside quotes and comments.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace oxel::server {

/// The first statement of a text, with its parameters in PostgreSQL's spelling.
struct PostgresStatementText {
    /// The statement with ":name", "?N" and "?" turned into $k; no trailing ";".
    std::string translated;
    /// Bytes of the input the statement took, its ";" included.
    std::size_t consumed = 0;
    /// Nothing but blanks and comments.
    bool empty = true;
    /// The name of parameter $k at [k - 1]: ":name", "?N" or "" (a bare "?", or a number that
    /// no "?N" used).
    std::vector<std::string> parameterNames;
    /// Whether $k appears at [k - 1]; "?3" alone leaves $1 and $2 unused.
    std::vector<bool> parameterUsed;
    /// The words outside quotes and comments in upper case, in order; quoted identifiers are
    /// left out.
    std::vector<std::string> words;
    /// For an INSERT, the target table as written (quotes and schema kept); else "".
    std::string insertTarget;
};

/// Cuts the first statement off sql: quotes ('...' with '' doubled, E'...' with backslash
/// escapes, "...", $tag$...$tag$), "--" and nested "/* */" comments are respected and a ";"
/// outside them ends the statement. Parameters are numbered as SQLite numbers them: "?N" is
/// N, a bare "?" and a new ":name" take the next number after the largest so far, and a name
/// used again keeps its number. "::" casts are no parameters. Throws EDatabaseError for a
/// zero byte and for a parameter number above 65535 (PostgreSQL's limit).
PostgresStatementText CutPostgresStatement(std::string_view sql);

/// True when the statement only reads and may run as a cursor: it starts with SELECT, VALUES,
/// TABLE or WITH, and holds neither INSERT, UPDATE, DELETE, MERGE nor INTO, nor a row lock
/// (FOR UPDATE/SHARE), none of which a cursor that outlives its transaction may hold.
bool IsCursorQuery(const PostgresStatementText& statement);

/// True when a word RETURNING follows the statement's first word.
bool HasReturning(const PostgresStatementText& statement);

} // namespace oxel::server
