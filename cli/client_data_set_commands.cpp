// zephnet query, execsql, meta and edit: requests made through real client datasets, so that
// the command line shows what a program using them gets.

#include "cli/commands.h"
#include "clientdata/client_data_set.h"
#include "dataset/framework/field.h"
#include "platform/field_type_traits.h"

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <ostream>

namespace oxel::cli {

namespace {

/// The records of an open dataset as rows, then "N rows returned." on the error stream.
void PrintRecords(CommandContext& context, TOxelCustomDataSet& data) {
    // Headings in field order, the same order each row's cells are built in below.
    std::vector<std::string> columns;
    for (const Field* field : data.Fields()) {
        columns.push_back(field->FieldName());
    }
    RowWriter writer(context.out, context.output, context.terminal, columns);
    std::vector<Cell> cells;
    for (data.First(); !data.Eof(); data.Next()) {
        cells.clear();
        for (const Field* field : data.Fields()) {
            const TFieldType type = field->DataType();
            // Blob-stored types that are not text, and ftBytes, are marked Bytes; a text type
            // stored as a blob stays Text.
            const bool binary = (IsBlobStoredType(type) && !IsTextType(type)) || type == ftBytes;
            // A null field gets its own kind rather than "", so a null and an empty string print
            // differently.
            cells.push_back(field->IsNull() ? Cell{"", CellKind::Null}
                                            : Cell{field->AsString(),
                                                   binary ? CellKind::Bytes : CellKind::Text});
        }
        writer.Row(cells);
    }
    // The rows are finished and flushed before the count goes to the error stream, so standard
    // output holds only the rows.
    writer.Finish();
    context.out.flush();
    context.err << writer.RowCount() << " rows returned.\n";
}

struct QueryRequest {
    std::string sql;
    // 0 means --rows was not given; Query turns it into -1.
    int rows = 0;
    std::string orderBy;
    bool descending = false;
    std::vector<std::string> params;
};

// Each NAME=VALUE is split at its first '=': "a=b=c" sets a to "b=c", "a=" sets an empty string,
// and "=x" or "x" is a usage error. Query calls this after SetSQL; a name that data.Params() does
// not find is a usage error.
void SetParams(TOxelClientDataSet& data, const std::vector<std::string>& params) {
    for (const std::string& param : params) {
        const std::size_t equals = param.find('=');
        if (equals == std::string::npos || equals == 0) {
            throw UsageError("--param needs NAME=VALUE, not \"" + param + "\"");
        }
        const std::string name = param.substr(0, equals);
        TOxelParamItem* item = data.Params().FindParam(name);
        if (item == nullptr) {
            throw UsageError("the query has no parameter :" + name);
        }
        // Every value is set as a string, whatever the parameter's type.
        item->SetAsString(param.substr(equals + 1));
    }
}

int Query(const QueryRequest& request, TOxelClientSocket& socket, CommandContext& context) {
    TOxelClientDataSet data;
    data.SetOxelClientSocket(&socket);
    data.SetSQL(request.sql);
    SetParams(data, request.params);
    data.SetOrderBy(request.orderBy);
    data.SetAscending(!request.descending);
    // Example: --rows 500 passes 500, no --rows passes -1.
    data.SetRowsToReturn(request.rows > 0 ? request.rows : -1);
    data.Open();
    // With packets of N rows, the rest are fetched here, before printing, so every row is printed.
    data.FetchAllRecords(true);
    PrintRecords(context, data);
    return 0;
}

int ExecSQL(const std::string& sql, TOxelClientSocket& socket, CommandContext& context) {
    TOxelClientDataSet data;
    data.SetOxelClientSocket(&socket);
    data.SetSQL(sql);
    data.ExecSQL();
    // Unlike the query's count, this one goes to standard output.
    context.out << data.RowsAffected() << " rows affected.\n";
    return 0;
}

struct MetaRequest {
    std::string kind;
    std::string name;
};

int Meta(const MetaRequest& request, TOxelClientSocket& socket, CommandContext& context) {
    const std::optional<TOxelMetaData> kind = MetaDataFromName(request.kind);
    // Rejects unknown kinds and the normal query, which is no listing.
    if (!kind || *kind == mdNormalQuery) {
        throw UsageError("no listing named " + request.kind);
    }
    TOxelClientDataSet data;
    data.SetOxelClientSocket(&socket);
    data.SetMetaDataRequest(*kind);
    // The name is the listing's table; provider listings name their provider with it too
    // (with a table name set, a provider name is only stored).
    if (!request.name.empty()) {
        data.SetTableName(request.name);
        data.SetProviderName(request.name);
    }
    // No FetchAllRecords here, unlike Query.
    data.Open();
    PrintRecords(context, data);
    return 0;
}

struct EditRequest {
    std::string sql;
    std::string edits;
    std::string table;
    std::string keys;
    // The defaults match the help text: transaction lines, WHERE on the key.
    std::string method = "sql";
    std::string mode = "key";
    std::string provider;
};

// The keys equal the IsMember list on --method, so a parsed value always finds its entry when Edit
// calls at().
const std::map<std::string, std::uint8_t> editMethods = {{"none", tmNoTransaction},
                                                         {"sql", tmSQLTransaction},
                                                         {"server", tmServerTransaction},
                                                         {"any", tmCommitAnySuccess}};
// Likewise, these keys equal the IsMember list on --mode.
const std::map<std::string, TOxelUpdateMode> editModes = {
    {"key", upWhereKeyOnly}, {"changed", upWhereChanged}, {"all", upWhereAll}};

/// The table's primary key columns, one per line, from the server's listing.
std::string PrimaryKeyOf(TOxelClientSocket& socket, const std::string& table) {
    TOxelClientDataSet listing;
    listing.SetOxelClientSocket(&socket);
    listing.SetMetaDataRequest(mdPrimeKeys);
    listing.SetTableName(table);
    listing.Open();
    std::string keys;
    for (listing.First(); !listing.Eof(); listing.Next()) {
        // Takes the listing's first column, one line per key, the same form that --keys takes
        // after its commas are replaced.
        keys += listing.Fields()[0]->AsString() + "\n";
    }
    return keys;
}

/// The statements the pending edits make, as the chosen method sends them.
std::vector<std::string> PendingStatements(TOxelClientDataSet& data, std::uint8_t method) {
    std::vector<std::string> statements;
    const auto generator = data.MakeSqlGenerator();
    // Server and any: the generator's statement list, without its blob parameters item. None and
    // sql: the statement script instead.
    if (method == tmServerTransaction || method == tmCommitAnySuccess) {
        const auto list = generator->BuildStatementList();
        for (const auto& item : *list) {
            if (item->Name() != SqlGenerator::BlobParamsItem) {
                statements.push_back(item->AsString());
            }
        }
        return statements;
    }
    const StringList script = generator->BuildStatementScript();
    for (int i = 1; i + 1 < script.Count(); ++i) {
        statements.push_back(script[i]);
    }
    return statements;
}

/// The end of an edit run on standard error: the failure, then what stayed pending (exit 1) or
/// done (exit 0).
int EditOutcome(TOxelClientDataSet& data, const std::string& failure, CommandContext& context,
                const std::string& done) {
    if (!failure.empty()) {
        context.err << failure << '\n';
    }
    // Edits still pending give exit 1 even with no failure; the count comes from the audit
    // dataset's records.
    if (data.UpdatesPending()) {
        context.err << data.AuditDataSet()->RecordCount() << " edits not applied.\n";
        return 1;
    }
    // A failure with nothing left pending still exits 1.
    if (!failure.empty()) {
        return 1;
    }
    context.err << done << '\n';
    return 0;
}

/// The server writes the statements from the update package (tkProviderApply), and the
/// clients registered for the provider hear of the rows it changed. Exit 1 when an edit stays
/// pending.
int EditThroughProvider(TOxelClientDataSet& data, const std::string& provider,
                        CommandContext& context) {
    // Counted before ApplyUpdates; 0 when there is no audit dataset. The success line reports this
    // count.
    const int edits = data.AuditDataSet() ? data.AuditDataSet()->RecordCount() : 0;
    data.SetProviderName(provider);
    data.SetSQLGenerateLocation(gsServer);
    std::string failure;
    // Catching the failure lets EditOutcome still report what stayed pending.
    try {
        data.ApplyUpdates(tmServerTransaction);
    } catch (const Exception& error) {
        failure = error.what();
    }
    return EditOutcome(data, failure, context,
                       std::to_string(edits) + " edits applied through provider " + provider + ".");
}

/// Opens the query, makes the edits and applies them; prints each statement with the rows it
/// changed (as far as the server tells), then what was not applied. Exit 1 when an edit stays
/// pending.
int Edit(const EditRequest& request, TOxelClientSocket& socket, CommandContext& context) {
    // Looked up even on the provider path, where the result is not used.
    const std::uint8_t method = editMethods.at(request.method);
    TOxelClientDataSet data;
    data.SetOxelClientSocket(&socket);
    data.SetSQL(request.sql);
    data.Open();
    // Cached, so the edits collect in the audit dataset until ApplyUpdates sends them.
    data.SetUpdateMethod(TOxelUpdateMethod::umCached);
    data.SetUpdateTableName(request.table);
    data.SetUpdateMode(editModes.at(request.mode));
    std::string keys = request.keys;
    // Example: "id,name" becomes "id\nname", the one-per-line form PrimaryKeyOf returns.
    std::replace(keys.begin(), keys.end(), ',', '\n');
    data.PrimeFields().SetText(keys.empty() ? PrimaryKeyOf(socket, request.table) : keys);
    // Only the key mode needs key columns; changed and all go on without any.
    if (data.PrimeFields().Count() == 0 && request.mode == "key") {
        throw UsageError("the server lists no primary key for table " + request.table +
                         " (is the name right?): name the key columns with --keys");
    }
    RunEditScript(data, request.edits);
    // The provider path prints no statement table, only the outcome.
    if (!request.provider.empty()) {
        return EditThroughProvider(data, request.provider, context);
    }
    // Built from the pending edits before ApplyUpdates runs.
    const std::vector<std::string> statements = PendingStatements(data, method);
    std::string failure;
    try {
        data.ApplyUpdates(method);
    } catch (const Exception& error) {
        failure = error.what();
    }
    // The server's counts include the transaction lines of a script sent with them.
    std::vector<std::int64_t> rows = data.LastStatementRows();
    // Dropping the first count lines rows[i] up with statements[i]. Counts beyond the statements
    // are ignored, and fewer counts leave Null cells.
    if (method == tmSQLTransaction && !rows.empty()) {
        rows.erase(rows.begin());
    }
    RowWriter writer(context.out, context.output, context.terminal, {"rows", "statement"});
    for (std::size_t i = 0; i < statements.size(); ++i) {
        writer.Row({i < rows.size() ? Cell{std::to_string(rows[i]), CellKind::Text}
                                    : Cell{"", CellKind::Null},
                    Cell{statements[i], CellKind::Text}});
    }
    writer.Finish();
    context.out.flush();
    return EditOutcome(data, failure, context,
                       std::to_string(statements.size()) + " statements applied.");
}

/// The listing names for the help: the kinds without "md", in lower case.
std::string ListingNames() {
    std::string names;
    // Walks the kinds upward from mdTables until MetaDataName gives "", so it relies on the
    // listing kinds being consecutive values.
    for (int kind = mdTables; !MetaDataName(static_cast<TOxelMetaData>(kind)).empty(); ++kind) {
        std::string name = MetaDataName(static_cast<TOxelMetaData>(kind));
        for (char& c : name) {
            // The cast to unsigned char keeps tolower defined for bytes above 127.
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        names += (names.empty() ? "" : ", ") + name;
    }
    return names;
}

} // namespace

void AddClientDataSetCommands(const AddSocketCommand& add, CommandContext& context) {
    // Held by a shared pointer that the callback captures, so the request outlives this function.
    // Option parsing fills it before the callback reads it.
    auto query = std::make_shared<QueryRequest>();
    CLI::App& queryCommand =
        add("query",
            "Open a client dataset on a query and print all its rows, then \"N rows returned.\" "
            "on standard error. Parameters are written :NAME in the SQL and given with --param; "
            "with --rows the rows come in packets of N, all of them fetched.",
            ogOutput, [query, &context](TOxelClientSocket& socket) {
                return Query(*query, socket, context);
            });
    queryCommand.add_option("SQL", query->sql, "the query")->required();
    // The range starts at 1, so a 0 in rows can only mean the option was absent.
    queryCommand.add_option("--rows", query->rows, "fetch the rows in packets of N")
        ->check(CLI::Range(1, std::numeric_limits<std::int32_t>::max()))
        ->option_text("N");
    queryCommand.add_option("--order-by", query->orderBy, "append ORDER BY FIELD")
        ->option_text("FIELD");
    queryCommand.add_flag("--descending", query->descending, "order from high to low");
    // One value per --param and every repeat kept, in order. SetParams applies them in that order,
    // so a later value for the same name wins.
    queryCommand.add_option("--param", query->params, "the value of parameter :NAME")
        ->option_text("NAME=VALUE")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);

    auto statement = std::make_shared<std::string>();
    add("execsql", "Run a statement through a client dataset and print \"N rows affected.\"", 0,
        [statement, &context](TOxelClientSocket& socket) {
            return ExecSQL(*statement, socket, context);
        })
        .add_option("SQL", *statement, "the statement")
        ->required();

    auto meta = std::make_shared<MetaRequest>();
    CLI::App& metaCommand = add("meta",
                                "Print a metadata listing: KIND is one of " + ListingNames() +
                                    " (in any case); NAME is the table (or provider) it is about.",
                                ogOutput, [meta, &context](TOxelClientSocket& socket) {
                                    return Meta(*meta, socket, context);
                                });
    metaCommand.add_option("KIND", meta->kind, "the listing")->required();
    // Optional: left empty, Meta sets neither a table nor a provider name.
    metaCommand.add_option("NAME", meta->name, "the table or provider");

    auto edit = std::make_shared<EditRequest>();
    CLI::App& editCommand = add(
        "edit",
        "Open a client dataset on a query, make the edits of a JSON script (as dataset edit "
        "--script reads it) and apply them to TABLE: print each statement with the rows it "
        "changed, then what was not applied. Exit 1 when an edit was not applied (a failure, or "
        "a row changed or deleted meanwhile).",
        ogOutput,
        [edit, &context](TOxelClientSocket& socket) { return Edit(*edit, socket, context); });
    editCommand.add_option("SQL", edit->sql, "the query whose rows are edited")->required();
    editCommand.add_option("--edits", edit->edits, "the edit script")
        ->required()
        ->option_text("EDITS.json");
    editCommand.add_option("--table", edit->table, "the table the statements change")
        ->required()
        ->option_text("NAME");
    editCommand
        .add_option("--keys", edit->keys,
                    "the key columns, comma-separated (default: the table's primary key)")
        ->option_text("COLUMNS");
    editCommand
        .add_option("--method", edit->method,
                    "none: the statements alone; sql: within transaction lines (default); "
                    "server: one server transaction; any: keep what succeeds")
        ->check(CLI::IsMember({"none", "sql", "server", "any"}))
        ->option_text("none|sql|server|any");
    editCommand
        .add_option("--mode", edit->mode,
                    "the WHERE clause: the key (default), the key and changed columns, all "
                    "columns")
        ->check(CLI::IsMember({"key", "changed", "all"}))
        ->option_text("key|changed|all");
    editCommand
        .add_option("--provider", edit->provider,
                    "apply the edits through the server's provider NAME instead (a table's "
                    "name): the server writes the statements, clients listening for NAME see "
                    "the changed rows, and only the number of edits applied is printed; "
                    "--method is not used")
        ->option_text("NAME");
}

} // namespace oxel::cli
