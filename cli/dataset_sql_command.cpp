// zephnet dataset sql: the statements that applying a script of edits would send, written by
// the SQL generator with no server involved.

#include "cli/commands.h"
#include "clientdata/sql_generator.h"
#include "dataset/audit_data_set.h"
#include "encoding/string_utils.h"
#include "messaging/protocol_numbers.h"
#include "platform/convert.h"

#include <memory>
#include <optional>
#include <string_view>

namespace oxel::cli {

namespace {

struct SqlRequest {
    std::string file;
    std::string edits;
    std::string table;
    std::string keys;
    // Any value other than exactly "all" or "changed" makes SettingsOf choose key-only, so this
    // default and any unmatched text both give upWhereKeyOnly.
    std::string mode = "key";
    // The optionals that are left empty keep the defaults of a new SqlDialect. DialectOf overrides
    // a setting only for the optionals that were given.
    std::optional<std::string> syntax;
    std::optional<std::string> dialect;
    // This is a vector because --options may be repeated. Each entry may also hold several
    // comma-separated names, which DialectOf splits again.
    std::vector<std::string> options;
    std::optional<std::string> dateMask;
    std::optional<std::string> timeMask;
    std::optional<std::string> dateTimeMask;
    std::string noSqlFields;
    std::string autoIncrement;
    std::string sequence;
    std::vector<std::string> fetch;
    bool ignoreAutoIncrement = false;
    bool forceChange = false;
    // Raw layout text. When it holds at least one line, PrintStatements prints the generator's
    // statement list instead of its script.
    std::string multiTable;
    bool transaction = false;
    bool blobs = false;
};

/// Names split at ",", ";" and line breaks, trimmed, empty ones dropped.
std::vector<std::string> SplitNames(std::string_view text) {
    std::vector<std::string> names;
    std::string current;
    // Each piece is trimmed before it is kept, and empty pieces are dropped. For example, " ID
    // ,,Name;" gives {"ID", "Name"}.
    const auto flush = [&] {
        const std::string_view trimmed = Trim(current);
        if (!trimmed.empty()) {
            names.emplace_back(trimmed);
        }
        current.clear();
    };
    for (const char c : text) {
        if (c == ',' || c == ';' || c == '\n' || c == '\r') {
            flush();
        } else {
            current += c;
        }
    }
    // This catches the last piece, which has no separator after it. Without it, "ID,Name" would
    // lose "Name".
    flush();
    return names;
}

// Copies the names in order. Duplicates are kept as given.
StringList Lines(const std::vector<std::string>& names) {
    StringList lines;
    for (const std::string& name : names) {
        lines.Add(name);
    }
    return lines;
}

/// name without prefix (ignoring case), or name itself.
std::string_view WithoutPrefix(std::string_view name, std::string_view prefix) {
    // The strict > leaves a name that equals the prefix alone instead of making it empty.
    // "ssBooleanAsInteger" becomes "BooleanAsInteger", but "ss" stays "ss".
    if (name.size() > prefix.size() && SameText(name.substr(0, prefix.size()), prefix)) {
        return name.substr(prefix.size());
    }
    return name;
}

// Maps one option name to its ServerSQLOption bit. The lookup ignores case and an optional "ss"
// prefix. Both spellings of TableNameInInsertStatments give the same bit. An unknown name throws
// UsageError, which lists the accepted names.
std::uint32_t OptionBit(std::string_view name) {
    using namespace ServerSQLOption;
    static const struct {
        const char* name;
        std::uint32_t bit;
    } options[] = {
        {"UseQuotesInFieldNames", ssUseQuotesInFieldNames},
        {"TableNameInInsertStatments", ssTableNameInInsertStatments},
        {"TableNameInInsertStatements", ssTableNameInInsertStatments},
        {"BooleanAsInteger", ssBooleanAsInteger},
        {"USDatesForLocalSQL", ssUSDatesForLocalSQL},
        {"TerminateWithSemiColon", ssTerminateWithSemiColon},
        {"NoQuotesInDates", ssNoQuotesInDates},
        {"DoubleQuoteStrings", ssDoubleQuoteStrings},
        {"UseISInNuIncompares", ssUseISInNuIncompares},
        {"NoTableNameInUpdateStatements", ssNoTableNameInUpdateStatements},
        {"BracketsInFieldNames", ssBracketsInFieldNames},
    };
    // For example, "ssTerminateWithSemiColon" and "terminatewithsemicolon" both reach the same
    // table entry.
    const std::string_view bare = WithoutPrefix(name, "ss");
    for (const auto& option : options) {
        if (SameText(bare, option.name)) {
            return option.bit;
        }
    }
    throw UsageError("--options: no option named " + std::string(name) +
                     " (UseQuotesInFieldNames, TableNameInInsertStatments, BooleanAsInteger, "
                     "USDatesForLocalSQL, TerminateWithSemiColon, NoQuotesInDates, "
                     "DoubleQuoteStrings, UseISInNuIncompares, NoTableNameInUpdateStatements, "
                     "BracketsInFieldNames)");
}

// The position in names is cast directly to TSQLDialect, so the array order must match the
// enumerators. "None" is 0, and "sqlOracle" becomes "Oracle", which is 5.
TSQLDialect DialectPreset(std::string_view name) {
    static const char* const names[] = {"None",        "LocalSQL", "DBISAM",    "Access",
                                        "MSSQLServer", "Oracle",   "Advantage", "SQLAnywhere",
                                        "Interbase",   "Custom"};
    const std::string_view bare = WithoutPrefix(name, "sql");
    for (std::size_t i = 0; i < std::size(names); ++i) {
        if (SameText(bare, names[i])) {
            return static_cast<TSQLDialect>(i);
        }
    }
    throw UsageError("--dialect: no dialect named " + std::string(name) +
                     " (None, LocalSQL, DBISAM, Access, MSSQLServer, Oracle, Advantage, "
                     "SQLAnywhere, Interbase, Custom)");
}

TOxelUpdateSQL Syntax(std::string_view name) {
    static const struct {
        const char* name;
        TOxelUpdateSQL syntax;
    } syntaxes[] = {{"odbc", usODBC},
                    {"bde", usBDE},
                    {"access", usAccess},
                    {"odbcold", usODBCOld},
                    {"oracle", usOracle}};
    // Strips an optional "us" prefix, so "usODBC", "ODBC" and "odbc" all give usODBC.
    const std::string_view bare = WithoutPrefix(name, "us");
    for (const auto& syntax : syntaxes) {
        if (SameText(bare, syntax.name)) {
            return syntax.syntax;
        }
    }
    throw UsageError("--syntax: bde, odbc, odbcold, access or oracle, not " + std::string(name));
}

// Builds the dialect in a fixed order: the preset first, then the option bits, then the syntax and
// the masks. A later step replaces or adds to what an earlier one set.
SqlDialect DialectOf(const SqlRequest& request) {
    SqlDialect dialect; // the socket's defaults: usBDE, no options, no masks
    if (request.dialect) {
        dialect.ApplyPreset(DialectPreset(*request.dialect));
    }
    for (const std::string& names : request.options) {
        for (const std::string& name : SplitNames(names)) {
            // Bits are ORed on top of whatever the preset left, never cleared. "--options A,B
            // --options C" sets the bits of A, B and C.
            dialect.Options |= OptionBit(name);
        }
    }
    if (request.syntax) {
        // This is assigned after the preset, so an explicit --syntax wins over any syntax the
        // preset chose.
        dialect.UpdateSyntax = Syntax(*request.syntax);
    }
    if (request.dateMask) {
        dialect.DateMask = *request.dateMask;
    }
    if (request.timeMask) {
        dialect.TimeMask = *request.timeMask;
    }
    if (request.dateTimeMask) {
        dialect.DateTimeMask = *request.dateTimeMask;
    }
    return dialect;
}

// Turns the raw request into generator settings. Key and NoSQL column lists are split the same way
// as SplitNames. A bad --fetch kind throws UsageError.
SqlUpdateSettings SettingsOf(const SqlRequest& request) {
    using namespace SelectOption;
    SqlUpdateSettings settings;
    settings.UpdateTableName = request.table;
    settings.PrimeFields = Lines(SplitNames(request.keys));
    // The comparison is exact and case-sensitive.
    settings.UpdateMode = request.mode == "all"       ? upWhereAll
                          : request.mode == "changed" ? upWhereChanged
                                                      : upWhereKeyOnly;
    settings.NoSQLFields = Lines(SplitNames(request.noSqlFields));
    settings.AutoIncrementField = request.autoIncrement;
    settings.OracleSequence = request.sequence;
    // Layout lines keep their "|" and ";": only line breaks and "," part them.
    std::string line;
    // The appended "," flushes the last line through the same branch, and '\r' is dropped for CRLF
    // input. "T1|ID;1|Name;0,T2|ID;1" gives the two lines "T1|ID;1|Name;0" and "T2|ID;1".
    for (const char c : request.multiTable + ",") {
        if (c == ',' || c == '\n') {
            if (!Trim(line).empty()) {
                settings.MultiTable.Add(std::string(Trim(line)));
            }
            line.clear();
        } else if (c != '\r') {
            line += c;
        }
    }
    for (const std::string& names : request.fetch) {
        for (const std::string& name : SplitNames(names)) {
            // Strips "so" and then "fetch", so "soFetchMemos", "FetchMemos" and "memos" all become
            // "memos".
            const std::string kind(WithoutPrefix(WithoutPrefix(name, "so"), "fetch"));
            if (SameText(kind, "memos")) {
                settings.SQLOptions |= soFetchMemos;
            } else if (SameText(kind, "blobs")) {
                settings.SQLOptions |= soFetchBlobs;
            } else if (SameText(kind, "bytes")) {
                settings.SQLOptions |= soFetchBytes;
            } else {
                throw UsageError("--fetch: memos, blobs or bytes, not " + name);
            }
        }
    }
    if (request.ignoreAutoIncrement) {
        settings.SQLOptions |= soIgnoreAutoIncrement;
    }
    if (request.forceChange) {
        settings.SQLOptions |= soForceChange;
    }
    return settings;
}

/// The blob list's items as "-- name: value" lines: memo text as it is, other bytes in hex.
std::string BlobLines(const TOxelParamList* blobs) {
    // Returns an empty string for a null list, because the loop condition tests blobs before
    // Count.
    std::string text;
    for (int i = 0; blobs != nullptr && i < blobs->Count(); ++i) {
        const TOxelParamItem& item = (*blobs)[i];
        // A null item prints as NULL, and a memo prints its stored text as it is. Any other type
        // prints as BytesToHex of the stored bytes.
        const std::string value = item.IsNull()               ? "NULL"
                                  : item.DataType() == ftMemo ? item.StoredValue()
                                                              : BytesToHex(item.StoredValue());
        text += "-- " + item.Name() + ": " + value + "\n";
    }
    return text;
}

int PrintStatements(const SqlRequest& request, CommandContext& context) {
    // Checked before any file is read: wrong usage is reported as such.
    const SqlDialect dialect = DialectOf(request);
    const SqlUpdateSettings settings = SettingsOf(request);
    // The multi-table branch below never reads request.transaction, so this combination is refused
    // instead of being ignored.
    if (request.transaction && settings.MultiTable.Count() > 0) {
        throw UsageError("--transaction writes a script, which takes no --multi-table");
    }

    TOxel2AuditDataset data;
    // The dataset is under umManual while the file loads and switches to umCached only afterwards.
    // This order means the edit script alone runs under cached updates.
    data.SetUpdateMethod(TOxelUpdateMethod::umManual);
    data.LoadFromFileWithFields(request.file);
    data.SetUpdateMethod(TOxelUpdateMethod::umCached);
    RunEditScript(data, request.edits);

    // The generator reads the edited dataset together with the settings and dialect built above.
    SqlGenerator generator(data, settings, dialect);
    std::string text;
    if (settings.MultiTable.Count() > 0) {
        // The list is owned here. Its items are either statement text or one item named
        // BlobParamsItem, whose string holds the blob parameters.
        const std::unique_ptr<TOxelParamList> list = generator.BuildStatementList();
        for (const auto& item : *list) {
            if (item->Name() != SqlGenerator::BlobParamsItem) {
                text += item->AsString() + "\n";
            } else if (request.blobs) {
                // The temporary list parsed from the item's string lives only until the end of
                // this statement. BlobLines reads it through the raw pointer.
                text += BlobLines(TOxelParamList::CreateFromString(item->AsString(), 0).get());
            }
        }
    } else {
        StringList script = generator.BuildStatementScript();
        const int last = script.Count() - 1;
        for (int i = 0; i <= last; ++i) {
            if (request.transaction || (i != 0 && i != last)) {
                text += script[i] + "\n";
            }
        }
        if (request.blobs) {
            // BlobLines accepts a null pointer here as well.
            text += BlobLines(generator.BlobParams());
        }
    }
    // Nothing is written until all the text is built, so an exception anywhere above leaves the
    // output empty.
    context.out << text;
    return 0;
}

} // namespace

void AddDataSetSql(CLI::App& dataset, CommandContext& context) {
    // The request is shared with the run callback, so it outlives this function. The parser fills
    // its fields, and PrintStatements reads them when the command runs.
    auto request = std::make_shared<SqlRequest>();
    CLI::App& sql = *dataset.add_subcommand(
        "sql",
        "Apply the edits of a JSON script (as dataset edit --script reads it) to the records of "
        "FILE with auditing on, and print the SQL statements that applying the updates would "
        "send, each followed by a line break, exactly as the generator writes them (an INSERT "
        "holds a carriage return before \" Values\"). Without --syntax, --dialect and --options "
        "the settings are a new socket's: usBDE, no options, no masks.");
    sql.add_option("FILE", request->file, "the dataset file")->required();
    sql.add_option("--edits", request->edits, "the JSON file of edits")
        ->required()
        ->option_text("EDITS.json");
    sql.add_option("--table", request->table, "UpdateTableName: the table the statements name")
        ->required()
        ->option_text("NAME");
    sql.add_option("--keys", request->keys, "PrimeFields: the key columns, comma-separated")
        ->option_text("\"ID,...\"");
    sql.add_option("--mode", request->mode,
                   "UpdateMode: the WHERE clause by key columns (the default), by keys and "
                   "changed columns, or by all columns")
        ->check(CLI::IsMember({"key", "changed", "all"}, CLI::ignore_case))
        ->option_text("key|changed|all");
    sql.add_option("--syntax", request->syntax, "UpdateSQLSyntax: how dates and times are written")
        ->option_text("bde|odbc|odbcold|access|oracle");
    sql.add_option("--dialect", request->dialect,
                   "SQLDialect: a preset applied before --options (LocalSQL, DBISAM, Access, "
                   "MSSQLServer, Oracle, Advantage, ...)")
        ->option_text("NAME");
    sql.add_option("--options", request->options,
                   "server SQLOptions, comma-separated, with or without ss "
                   "(UseQuotesInFieldNames, TerminateWithSemiColon, ...)")
        ->option_text("NAMES");
    sql.add_option("--date-mask", request->dateMask, "DateMaskForSQL")->option_text("MASK");
    sql.add_option("--time-mask", request->timeMask, "TimeMaskForSQL")->option_text("MASK");
    sql.add_option("--datetime-mask", request->dateTimeMask, "DateTimeMaskForSQL")
        ->option_text("MASK");
    sql.add_option("--no-sql-fields", request->noSqlFields,
                   "NoSQLFields: columns never written, comma-separated")
        ->option_text("NAMES");
    sql.add_option("--autoinc", request->autoIncrement,
                   "AutoIncrementField: a column never written")
        ->option_text("NAME");
    sql.add_option("--sequence", request->sequence,
                   "OracleSequence: its .NextVal fills the --autoinc column of an INSERT")
        ->option_text("NAME");
    sql.add_option("--fetch", request->fetch,
                   "dataset SQLOptions admitting blob-like columns: memos, blobs, bytes")
        ->option_text("KINDS");
    sql.add_flag("--ignore-autoinc", request->ignoreAutoIncrement,
                 "soIgnoreAutoIncrement: autoinc columns are written");
    sql.add_flag("--force-change", request->forceChange,
                 "soForceChange: every column counts as changed");
    sql.add_option("--multi-table", request->multiTable,
                   "a multi-table layout, lines \"Table|Field;Flag\" (flag 1 for a key) "
                   "separated by commas: one statement per table, as the statement list")
        ->option_text("LAYOUT");
    sql.add_flag("--transaction", request->transaction,
                 "also print the transaction lines (BEGIN TRANSACTION, COMMIT)");
    sql.add_flag(
        "--blobs", request->blobs,
        "after the statements, each blob parameter as \"-- NAME: VALUE\" (memo text, other "
        "bytes in hex)");
    OnRun(sql, context, 0, [request, &context] { return PrintStatements(*request, context); });
}

} // namespace oxel::cli
