// zephnet dataset edit: a script of edits applied to a dataset file, then the records and the
// audit rows (what would be sent to a server) as CSV.

#include "cli/commands.h"
#include "cli/dataset_values.h"
#include "dataset/audit_data_set.h"
#include "dataset/framework/field.h"
#include "platform/exceptions.h"
#include "platform/file_stream.h"

#include <memory>
#include <nlohmann/json.hpp>

namespace oxel::cli {

namespace {

using nlohmann::json;

// Options of one edit run, filled by the parser; updateMethod defaults to cached, and an absent
// save writes no file.
struct EditRequest {
    std::string file;
    std::string script;
    std::string updateMethod = "cached";
    bool cancelUpdates = false;
    std::optional<std::string> save;
};

json ReadScript(const std::string& fileName) {
    FileStream file(fileName, FileStream::Mode::OpenRead);
    // The whole script file is read into a string sized from the file.
    std::string text(file.Size(), '\0');
    file.Read(text.data(), text.size());
    // Parsing with exceptions turned off returns a discarded value for bad JSON, checked next.
    const json script = json::parse(text, nullptr, false);
    if (script.is_discarded()) {
        throw Exception(fileName + " is not JSON");
    }
    if (!script.is_array()) {
        throw Exception(fileName + ": the script must be an array of edits");
    }
    return script;
}

/// The object under key ("locate", "set"); an empty one when absent and not required.
json ObjectOf(const json& step, const char* key, bool required) {
    // An absent key is an error only when required; otherwise it counts as an empty object.
    if (!step.contains(key)) {
        if (required) {
            throw Exception(std::string("\"") + key + "\" is needed");
        }
        return json::object();
    }
    if (!step[key].is_object()) {
        throw Exception(std::string("\"") + key + "\" must be an object of field names and values");
    }
    return step[key];
}

/// A JSON value as the variant the field converts from (as Locate builds its key).
Variant VariantOf(const json& value) {
    // Integers stay 64-bit, other numbers become double; arrays and objects are refused.
    if (value.is_null()) {
        return Variant::Null();
    }
    if (value.is_boolean()) {
        return Variant(value.get<bool>());
    }
    if (value.is_number_integer()) {
        return Variant(value.get<std::int64_t>());
    }
    if (value.is_number()) {
        return Variant(value.get<double>());
    }
    if (value.is_string()) {
        return Variant(value.get<std::string>());
    }
    throw Exception("a value must be a number, true, false, null or text");
}

/// Moves to the first record whose fields equal the step's "locate" values.
void LocateRecord(TOxel2CustomAuditDataSet& data, const json& locate) {
    if (locate.empty()) {
        throw Exception("\"locate\" names no field");
    }
    // Builds Locate's key as field names joined by ';' in the dataset's spelling, with values in
    // the same order: {"ID": 7, "Name": "x"} gives "ID;Name" and [7, "x"]. nlohmann::json objects
    // iterate keys in sorted order.
    std::string fields;
    std::vector<Variant> values;
    for (const auto& [name, value] : locate.items()) {
        fields += (fields.empty() ? "" : ";") + data.FieldByName(name).FieldName();
        values.push_back(VariantOf(value));
    }
    if (!data.Locate(fields, values, {})) {
        throw Exception("no record where " + locate.dump());
    }
}

void SetValues(TOxel2CustomAuditDataSet& data, const json& values) {
    for (const auto& [name, value] : values.items()) {
        Field& field = data.FieldByName(name);
        try {
            SetJsonValue(field, value);
        } catch (const std::exception& error) {
            // Prefixes the field name so a conversion failure says which field it was.
            throw Exception("field " + name + ": " + error.what());
        }
    }
}

void ApplyStep(TOxel2CustomAuditDataSet& data, const json& step) {
    if (!step.is_object() || !step.contains("op") || !step["op"].is_string()) {
        throw Exception("each edit needs an \"op\": edit, insert, delete or cancel-edit");
    }
    const std::string op = step["op"].get<std::string>();
    // Both ops locate, edit and set; cancel-edit then discards the values, so a value that fails
    // to convert still fails the step.
    if (op == "edit" || op == "cancel-edit") {
        LocateRecord(data, ObjectOf(step, "locate", true));
        data.Edit();
        SetValues(data, ObjectOf(step, "set", false));
        if (op == "edit") {
            data.Post();
        } else {
            data.Cancel();
        }
    } else if (op == "insert") {
        // For insert, "locate" is optional: with it the new record goes in at the located record,
        // without it the record is appended.
        const json locate = ObjectOf(step, "locate", false);
        if (locate.empty()) {
            data.Append();
        } else {
            LocateRecord(data, locate);
            data.Insert();
        }
        SetValues(data, ObjectOf(step, "set", false));
        data.Post();
    } else if (op == "delete") {
        LocateRecord(data, ObjectOf(step, "locate", true));
        // Delete needs "locate", so a step without it fails instead of deleting the current
        // record.
        data.Delete();
    } else {
        throw Exception("unknown op \"" + op + "\": edit, insert, delete or cancel-edit");
    }
}

} // namespace

void RunEditScript(TOxel2CustomAuditDataSet& data, const std::string& scriptFile) {
    const json script = ReadScript(scriptFile);
    // Steps run in order, and messages number them from 1.
    for (std::size_t i = 0; i < script.size(); ++i) {
        try {
            ApplyStep(data, script[i]);
        } catch (const std::exception& error) {
            // An edit left open by the failed step is cancelled before the error is raised;
            // earlier steps stay applied to data.
            if (data.IsEditing()) {
                data.Cancel();
            }
            throw Exception("edit " + std::to_string(i + 1) + ": " + error.what());
        }
    }
}

namespace {

int Edit(const EditRequest& request, CommandContext& context) {
    TOxel2AuditDataset data;
    // Loading runs under the manual method, so the loaded records are not audited; the requested
    // method applies only from the script on.
    data.SetUpdateMethod(TOxelUpdateMethod::umManual);
    data.LoadFromFileWithFields(request.file);
    data.SetUpdateMethod(request.updateMethod == "manual" ? TOxelUpdateMethod::umManual
                                                          : TOxelUpdateMethod::umCached);
    RunEditScript(data, request.script);
    if (request.cancelUpdates) {
        // Undoing the audited changes happens after the whole script and before saving and
        // printing.
        data.CancelUpdates();
    }
    if (request.save) {
        // Saving is reached only when every step succeeded, because RunEditScript throws on the
        // first failure.
        data.SaveToFile(*request.save);
    }
    context.out << RecordsAndAuditCsv(data);
    return 0;
}

} // namespace

std::string RecordsAndAuditCsv(TOxel2CustomAuditDataSet& data) {
    const auto rows = [](DataSet& rows) {
        std::string text = CsvHeader(rows);
        for (rows.First(); !rows.Eof(); rows.Next()) {
            text += CsvRow(rows);
        }
        return text;
    };
    TOxelDataSet* audit = data.AuditDataSet();
    // The records and audit rows are separated by an empty line; without an audit dataset only the
    // audit header is printed.
    return rows(data) + "\r\n" + (audit != nullptr ? rows(*audit) : "BookMark,Delta\r\n");
}

void AddDataSetEdit(CLI::App& dataset, CommandContext& context) {
    auto request = std::make_shared<EditRequest>();
    CLI::App& edit = *dataset.add_subcommand(
        "edit",
        "Apply the edits of a JSON script to the records of FILE and print the records as CSV, "
        "an empty line, then the audit rows as CSV: BookMark (the record id), Delta (0 modified, "
        "1 deleted, 2 inserted) and the values from before the change; these rows are what "
        "applying the updates would send to a server. The script is an array of edits:\n"
        "  [{\"op\": \"edit\", \"locate\": {\"ID\": 7}, \"set\": {\"Name\": \"O'Hara\"}},\n"
        "   {\"op\": \"insert\", \"set\": {\"ID\": 8}},\n"
        "   {\"op\": \"delete\", \"locate\": {\"ID\": 3}},\n"
        "   {\"op\": \"cancel-edit\", \"locate\": {\"ID\": 5}, \"set\": {\"Name\": \"x\"}}]\n"
        "\"locate\" finds the first record whose fields equal the values; an insert without it "
        "appends. Values are written as for dataset make. An edit that fails stops the run "
        "(exit 1) and nothing is saved.");
    edit.add_option("FILE", request->file, "the dataset file")->required();
    edit.add_option("--script", request->script, "the JSON file of edits")
        ->required()
        ->option_text("EDITS.json");
    edit.add_option("--update-method", request->updateMethod,
                    "cached: changes are audited (the default); manual: they are not")
        ->check(CLI::IsMember({"cached", "manual"}))
        ->option_text("cached|manual");
    edit.add_flag("--cancel-updates", request->cancelUpdates,
                  "undo every audited change after the script");
    edit.add_option("--save", request->save, "write the records to OUT")->option_text("OUT");
    // The request is shared with the action, which reads it after parsing.
    OnRun(edit, context, 0, [request, &context] { return Edit(*request, context); });
}

} // namespace oxel::cli
