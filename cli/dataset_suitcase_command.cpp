// zephnet dataset suitcase: a client dataset's suitcase file (its rows, then its pending
// edits) shown as a person reads it, and edits made away from the server kept in one.

#include "cli/commands.h"
#include "clientdata/client_data_set.h"

#include <memory>
#include <optional>

namespace oxel::cli {
namespace {

// The file is required. An empty script means no edits are run, and an absent save means no file
// is written.
struct SuitcaseRequest {
    std::string file;
    std::string script;
    std::optional<std::string> save;
};

int ShowSuitcase(const SuitcaseRequest& request, CommandContext& context) {
    TOxelClientDataSet data;
    // Enabled before the file is read, and kept on for SaveToFile below.
    data.SuitCaseData().SetSaveCachedUpdates(true);
    data.LoadFromFile(request.file);
    // Cached mode is set only after loading, so the script's edits are held as pending edits in
    // the audit dataset counted below.
    data.SetUpdateMethod(TOxelUpdateMethod::umCached);
    if (!request.script.empty()) {
        RunEditScript(data, request.script);
    }
    if (request.save) {
        // The file is saved before anything is printed, so the saved file holds the same rows and
        // pending edits that are shown.
        data.SaveToFile(*request.save);
    }
    context.out << RecordsAndAuditCsv(data);
    // A missing audit dataset counts as zero pending edits.
    const int pending = data.AuditDataSet() != nullptr ? data.AuditDataSet()->RecordCount() : 0;
    // The summary goes to the error stream, so the standard output stays plain CSV.
    context.err << data.RecordCount() << " rows, " << pending << " pending edits.\n";
    return 0;
}

} // namespace

void AddDataSetSuitcase(CLI::App& dataset, CommandContext& context) {
    // Shared with the run callback so the parsed options are still alive when ShowSuitcase runs.
    auto request = std::make_shared<SuitcaseRequest>();
    CLI::App& command = *dataset.add_subcommand(
        "suitcase",
        "Open a client dataset from its suitcase FILE (a dataset file whose pending edits follow "
        "its rows) and print the rows as CSV, an empty line, then the pending edits as CSV: "
        "BookMark (the record id), Delta (0 modified, 1 deleted, 2 inserted) and the values "
        "from before the change. --edits runs an edit script first (as dataset edit); --save "
        "writes the rows and all pending edits as a suitcase file. A plain dataset file is read "
        "as a suitcase without edits.");
    command.add_option("FILE", request->file, "the suitcase or dataset file")->required();
    command.add_option("--edits", request->script, "an edit script (JSON) to run")
        ->option_text("EDITS.json");
    command.add_option("--save", request->save, "write the result as a suitcase file")
        ->option_text("FILE");
    OnRun(command, context, 0, [request, &context] { return ShowSuitcase(*request, context); });
}

} // namespace oxel::cli
