/*
 * Splits the first SQL statement off a text and rewrites it for PostgreSQL, noting what kind of
 * statement it is. CutPostgresStatement walks the text once, skipping whitespace, comments and
 * every quoted form, so that a ';', '?' or ':' inside them counts for nothing. It copies the text
 * into the translated form, replacing each ?, ?N or :name parameter with $N. On the way it gathers
 * the bare words in upper case and the target of a leading INSERT INTO; IsCursorQuery and
 * HasReturning then judge the statement from those words alone. A ParameterNumbers instance
 * carries the numbering and names through one cut.
 */
#include "server/postgres_sql_text.h"

#include "platform/exceptions.h"

#include <algorithm>
#include <charconv>
#include <map>

namespace oxel::server {

namespace {

// The highest parameter number accepted, whether written as ?N or reached by counting; anything
// larger throws EDatabaseError.
constexpr int maxParameter = 65535;

// Bytes 0x80 and up start words too, so UTF-8 identifiers with non-ASCII letters stay whole.
bool IsWordStart(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '_' || u >= 0x80;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

/// Characters that continue a word; "$" belongs to identifiers too (a$b).
bool IsWordChar(char c) {
    return IsWordStart(c) || IsDigit(c) || c == '$';
}

// Named parameters (:name) take ASCII letters, digits and underscores only, a narrower set than
// words.
bool IsNameStart(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool IsNameChar(char c) {
    return IsNameStart(c) || IsDigit(c);
}

// Only ASCII letters change and other bytes are kept, which is enough to compare words against
// keywords such as "INSERT".
std::string Upper(std::string_view text) {
    std::string upper(text);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
    return upper;
}

/// The end of a quoted run that starts at sql[start] with quote; doubled quotes stay inside,
/// and with backslashes a backslash escapes the next byte. An unclosed quote runs to the end.
std::size_t QuotedEnd(std::string_view sql, std::size_t start, char quote, bool backslashes) {
    // For 'it''s' the doubled quote is stepped over, and the result is the offset just past the
    // final quote. A backslash in the last byte pushes i past the size, which ends the loop and
    // yields sql.size().
    std::size_t i = start + 1;
    while (i < sql.size()) {
        if (backslashes && sql[i] == '\\') {
            i += 2;
        } else if (sql[i] == quote) {
            if (i + 1 < sql.size() && sql[i + 1] == quote) {
                i += 2;
            } else {
                return i + 1;
            }
        } else {
            ++i;
        }
    }
    return sql.size();
}

/// The length of a dollar-quote tag ("$", name, "$") at sql[start]; 0 when there is none.
std::size_t DollarTagLength(std::string_view sql, std::size_t start) {
    // "$$" gives 2 and "$tag$" gives 5, but "$1" gives 0 because a digit cannot start a tag, so
    // such text is scanned as plain characters.
    std::size_t i = start + 1;
    if (i < sql.size() && IsWordStart(sql[i])) {
        while (i < sql.size() && (IsWordStart(sql[i]) || IsDigit(sql[i]))) {
            ++i;
        }
    }
    return i < sql.size() && sql[i] == '$' ? i + 1 - start : 0;
}

std::size_t BlockCommentEnd(std::string_view sql, std::size_t start) {
    int depth = 0;
    std::size_t i = start;
    while (i < sql.size()) {
        if (sql.compare(i, 2, "/*") == 0) {
            ++depth;
            i += 2;
        } else if (sql.compare(i, 2, "*/") == 0) {
            i += 2;
            if (--depth == 0) {
                return i;
            }
        } else {
            ++i;
        }
    }
    return sql.size();
}

/// The table an INSERT INTO names at sql[start]: dotted parts, each a word or a quoted name.
std::string InsertTarget(std::string_view sql, std::size_t start) {
    // The name is returned as written, quotes kept, as in public."My Table"; anything else after
    // INTO, such as '(', gives an empty string.
    std::size_t i = start;
    while (i < sql.size() &&
           (sql[i] == ' ' || sql[i] == '\t' || sql[i] == '\r' || sql[i] == '\n')) {
        ++i;
    }
    const std::size_t begin = i;
    for (;;) {
        if (i < sql.size() && sql[i] == '"') {
            i = QuotedEnd(sql, i, '"', false);
        } else if (i < sql.size() && IsWordStart(sql[i])) {
            while (i < sql.size() && IsWordChar(sql[i])) {
                ++i;
            }
        } else {
            return {};
        }
        if (i >= sql.size() || sql[i] != '.') {
            return std::string(sql.substr(begin, i - begin));
        }
        ++i;
    }
}

/// Numbers parameters as they turn up.
class ParameterNumbers {
public:
    // Marks number as used and keeps the first non-empty name given for it, so a bare ? recorded
    // with "" can later be named by a ?N. For "? :a ?5 ?" the numbers come out 1, 2, 5 and 6, with
    // 3 and 4 unused.
    int Numbered(int number, std::string name) {
        Grow(number);
        m_used[static_cast<std::size_t>(number - 1)] = true;
        if (m_names[static_cast<std::size_t>(number - 1)].empty()) {
            m_names[static_cast<std::size_t>(number - 1)] = std::move(name);
        }
        return number;
    }
    // Repeats of one name share its number; a new name takes the number after the highest so far,
    // not the lowest free one.
    int Named(const std::string& name) {
        if (auto found = m_byName.find(name); found != m_byName.end()) {
            return found->second;
        }
        const int number = Next();
        m_byName.emplace(name, number);
        return Numbered(number, name);
    }
    int Next() const { return static_cast<int>(m_names.size()) + 1; }
    // Each accessor moves its vector out, so the results are read once, at the end of a cut.
    std::vector<std::string> Names() && { return std::move(m_names); }
    std::vector<bool> Used() && { return std::move(m_used); }

private:
    // The check comes before the resize, so a number above maxParameter never grows the vectors.
    void Grow(int number) {
        if (number > maxParameter) {
            throw EDatabaseError("A statement may have at most " + std::to_string(maxParameter) +
                                 " parameters");
        }
        if (static_cast<std::size_t>(number) > m_names.size()) {
            m_names.resize(static_cast<std::size_t>(number));
            m_used.resize(static_cast<std::size_t>(number));
        }
    }

    std::vector<std::string> m_names;
    std::vector<bool> m_used;
    std::map<std::string, int> m_byName;
};

void AppendParameter(std::string& out, int number) {
    // "a" followed by "$1" would read as one identifier.
    if (!out.empty() && IsWordChar(out.back())) {
        out.push_back(' ');
    }
    out.push_back('$');
    out += std::to_string(number);
}

} // namespace

// A zero byte throws before any scanning. Whitespace and comments are not dropped: flush copies
// every raw span between parameters into translated, while the terminating ';' is never copied.
PostgresStatementText CutPostgresStatement(std::string_view sql) {
    if (const auto zero = sql.find('\0'); zero != std::string_view::npos) {
        throw EDatabaseError("The SQL text holds a zero byte at offset " + std::to_string(zero) +
                             "; nothing of it was run");
    }
    PostgresStatementText result;
    ParameterNumbers parameters;
    std::size_t copied = 0; // sql[copied, i) is still to be appended to translated
    std::size_t i = 0;
    auto flush = [&](std::size_t upTo) {
        result.translated.append(sql.substr(copied, upTo - copied));
        copied = upTo;
    };
    while (i < sql.size()) {
        const char c = sql[i];
        if (c == ';') {
            flush(i);
            result.consumed = i + 1;
            break;
        }
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
            ++i;
            continue;
        }
        if (sql.compare(i, 2, "--") == 0) {
            const auto end = sql.find('\n', i);
            i = end == std::string_view::npos ? sql.size() : end + 1;
            continue;
        }
        if (sql.compare(i, 2, "/*") == 0) {
            i = BlockCommentEnd(sql, i);
            continue;
        }
        result.empty = false;
        if (c == '\'') {
            i = QuotedEnd(sql, i, '\'', false);
        } else if (c == '"') {
            i = QuotedEnd(sql, i, '"', false);
        } else if (c == '$' && DollarTagLength(sql, i) > 0) {
            const std::size_t tagLength = DollarTagLength(sql, i);
            const auto close = sql.find(sql.substr(i, tagLength), i + tagLength);
            i = close == std::string_view::npos ? sql.size() : close + tagLength;
        } else if (IsWordStart(c)) {
            const std::size_t start = i;
            while (i < sql.size() && IsWordChar(sql[i])) {
                ++i;
            }
            // A lone E or e just before a quote opens an escape string, in which backslashes
            // escape; that E is not recorded as a word.
            if (i - start == 1 && (c == 'E' || c == 'e') && i < sql.size() && sql[i] == '\'') {
                i = QuotedEnd(sql, i, '\'', true);
                continue;
            }
            result.words.push_back(Upper(sql.substr(start, i - start)));
            // The target is taken only when INSERT INTO are the first two words; an INSERT that
            // follows WITH gets none.
            if (result.words.size() == 2 && result.words[0] == "INSERT" &&
                result.words[1] == "INTO") {
                result.insertTarget = InsertTarget(sql, i);
            }
        } else if (IsDigit(c)) {
            // Letters, digits and dots are all taken, so 1.5e3 or 10abc is skipped whole and no
            // part of it lands in words.
            while (i < sql.size() && (IsWordChar(sql[i]) || sql[i] == '.')) {
                ++i;
            }
        } else if (c == '?') {
            // ?N keeps its own number and the name "?N", while a bare ? takes the number after the
            // highest so far. ?0, numbers above maxParameter and digit runs too long to parse all
            // throw.
            flush(i);
            std::size_t end = i + 1;
            while (end < sql.size() && IsDigit(sql[end])) {
                ++end;
            }
            int number = 0;
            if (end > i + 1) {
                const auto digits = sql.substr(i + 1, end - i - 1);
                const auto parsed =
                    std::from_chars(digits.data(), digits.data() + digits.size(), number);
                if (parsed.ec != std::errc() || number < 1 || number > maxParameter) {
                    throw EDatabaseError("Parameter ?" + std::string(digits) +
                                         " is out of range: numbers run from ?1 to ?" +
                                         std::to_string(maxParameter));
                }
                number = parameters.Numbered(number, "?" + std::string(digits));
            } else {
                number = parameters.Numbered(parameters.Next(), "");
            }
            AppendParameter(result.translated, number);
            // copied jumps past the parameter's source text so it is never appended.
            i = copied = end;
        } else if (c == ':' && i + 1 < sql.size() && IsNameStart(sql[i + 1]) &&
                   (i == 0 || sql[i - 1] != ':')) {
            // A ':' right after another is a cast such as x::text; the first ':' of "::" fails
            // too, because ':' cannot start a name.
            flush(i);
            std::size_t end = i + 1;
            while (end < sql.size() && IsNameChar(sql[end])) {
                ++end;
            }
            AppendParameter(result.translated,
                            parameters.Named(std::string(sql.substr(i, end - i))));
            i = copied = end;
        } else {
            ++i;
        }
    }
    // consumed stays 0 only when no ';' was met, since a ';' at offset 0 gives 1; the whole text
    // is then the statement.
    if (result.consumed == 0) {
        flush(sql.size());
        result.consumed = sql.size();
    }
    result.parameterUsed = std::move(parameters).Used();
    result.parameterNames = std::move(parameters).Names();
    return result;
}

// FOR UPDATE is refused through the word UPDATE, and FOR SHARE, FOR NO KEY UPDATE and FOR KEY
// SHARE through the word after FOR. Any INTO refuses, which also covers SELECT ... INTO. Words
// inside strings or comments were never recorded, so they play no part.
bool IsCursorQuery(const PostgresStatementText& statement) {
    const auto& words = statement.words;
    if (words.empty()) {
        return false;
    }
    const std::string& first = words.front();
    if (first != "SELECT" && first != "VALUES" && first != "TABLE" && first != "WITH") {
        return false;
    }
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word == "INSERT" || word == "UPDATE" || word == "DELETE" || word == "MERGE" ||
            word == "INTO") {
            return false;
        }
        if (word == "FOR" && i + 1 < words.size() &&
            (words[i + 1] == "SHARE" || words[i + 1] == "NO" || words[i + 1] == "KEY")) {
            return false;
        }
    }
    return true;
}

// A bare RETURNING anywhere in the statement counts, including one inside a subquery or CTE.
bool HasReturning(const PostgresStatementText& statement) {
    return std::find(statement.words.begin(), statement.words.end(), "RETURNING") !=
           statement.words.end();
}

} // namespace oxel::server
