// zephnet dataset make: JSON to a dataset stream; zephnet dataset view: a dataset as CSV, in
// the order of an index; locate, detail; aggregate: a sum, average, count, minimum or maximum,
// whole or per group of an index.

#include "cli/commands.h"
#include "cli/dataset_values.h"
#include "dataset/custom_data_set.h"
#include "dataset/framework/data_source.h"
#include "dataset/framework/field.h"
#include "encoding/string_utils.h"
#include "platform/convert.h"
#include "platform/exceptions.h"
#include "platform/file_stream.h"
#include "platform/memory_stream.h"
#include "platform/variant_ops.h"

#include <cmath>
#include <iostream>
#include <limits>
#include <nlohmann/json.hpp>

namespace oxel::cli {

namespace {

using nlohmann::json;

/// The file name and options of view, locate, detail and aggregate.
struct Query {
    // Holds one path for view, locate and aggregate, and two for detail (the master, then the
    // detail). The expected() calls at registration enforce these counts.
    std::vector<std::string> files;
    std::optional<std::string> order;
    bool descending = false;
    bool caseInsensitive = false;
    bool unique = false;
    bool partial = false;
    // Only view reads noPartial, and only locate reads partial.
    bool noPartial = false;
    std::optional<std::string> filter;
    std::string fields;
    std::string values;
    std::string masterFields;
    std::string detailFields;
    std::string kind;
    std::optional<std::string> field;
    std::optional<std::string> group;
    // When absent, this defaults to the number of --group fields in Aggregate.
    std::optional<int> level;
};

std::string MakeStream(const json& input) {
    // Every field is checked and added before Open, and records are added only after it. A field
    // type outside 1 to MaxFieldType or a size outside 0 to 65535 throws before any record is
    // read.
    if (!input.is_object() || !input.contains("fields") || !input["fields"].is_array()) {
        throw Exception("the input needs an object with a \"fields\" array");
    }
    TOxelDataSet dataSet;
    for (const json& field : input["fields"]) {
        if (!field.is_object() || !field.contains("name") || !field["name"].is_string() ||
            !field.contains("type") || !field["type"].is_number_integer()) {
            throw Exception("each field needs a \"name\" (text) and a \"type\" (number)");
        }
        const auto type = field["type"].get<std::int64_t>();
        if (type < 1 || type > MaxFieldType) {
            throw Exception("field " + field["name"].get<std::string>() + ": no field type " +
                            std::to_string(type));
        }
        // "size" is optional and defaults to 0.
        const std::int64_t size = field.value("size", std::int64_t{0});
        if (size < 0 || size > 65535) {
            throw Exception("field " + field["name"].get<std::string>() + ": size " +
                            std::to_string(size) + " is outside 0 to 65535");
        }
        dataSet.AddFastField(field["name"].get<std::string>(), static_cast<TFieldType>(type),
                             static_cast<std::int32_t>(size));
    }
    if (dataSet.FastFields().Count() == 0) {
        throw Exception("at least one field is needed");
    }
    dataSet.Open();
    // "records" may be missing, which gives a dataset with fields and no rows.
    const json records = input.value("records", json::array());
    if (!records.is_array()) {
        throw Exception("\"records\" must be an array");
    }
    int number = 0;
    for (const json& record : records) {
        ++number;
        // A record may be shorter than the field list, but not longer. With two fields, [1, "a",
        // "x"] throws "record N: an array of at most 2 values is needed".
        if (!record.is_array() || record.size() > static_cast<std::size_t>(dataSet.FieldCount())) {
            throw Exception("record " + std::to_string(number) + ": an array of at most " +
                            std::to_string(dataSet.FieldCount()) + " values is needed");
        }
        dataSet.Append();
        for (std::size_t i = 0; i < record.size(); ++i) {
            Field& field = *dataSet.Fields()[i];
            try {
                SetJsonValue(field, record[i]);
            } catch (const std::exception& error) {
                throw Exception("record " + std::to_string(number) + ", field " +
                                field.FieldName() + ": " + error.what());
            }
        }
        dataSet.Post();
    }
    return DataSetToString(&dataSet);
}

/// The values of a ";"-separated list, as text the fields convert.
std::vector<Variant> TextValues(std::string_view values) {
    std::vector<Variant> result;
    // Each ";" piece becomes a text Variant. Locate leaves converting it to the field's type to
    // the field.
    for (const std::string_view value : SplitAt(values, ';')) {
        result.emplace_back(std::string(value));
    }
    return result;
}

/// A value as a CSV cell; NULL as an empty one.
std::string CsvValue(const Variant& value) {
    // Both null and empty Variants print as an empty cell.
    return value.IsNull() || value.IsEmpty() ? std::string() : Csv(VarToStr(value));
}

// The match is exact and case-sensitive, in line with the --kind check, which has no ignore_case.
TOxelAggKind ParseKind(const std::string& text) {
    const std::pair<const char*, TOxelAggKind> kinds[] = {
        {"sum", akSum}, {"avg", akAvg}, {"count", akCount}, {"min", akMin}, {"max", akMax}};
    for (const auto& [name, kind] : kinds) {
        if (text == name) {
            return kind;
        }
    }
    return akCount; // the option's check admits no other
}

int Make(const std::string& file, CommandContext& context) {
    // With exceptions off, bad JSON yields a discarded value instead of throwing. It is then
    // reported as an Exception.
    const json input = json::parse(ReadAll(context.in), nullptr, false);
    if (input.is_discarded()) {
        throw Exception("standard input is not JSON");
    }
    // The whole stream is built before any output, so a failed value means no file is created and
    // nothing is written.
    const std::string stream = MakeStream(input);
    if (file.empty()) {
        // Written as raw bytes with an explicit size, since the stream may contain zero bytes.
        context.out.write(stream.data(), static_cast<std::streamsize>(stream.size()));
    } else {
        FileStream out(file, FileStream::Mode::Create);
        out.Write(stream.data(), stream.size());
    }
    return 0;
}

int View(const Query& query, CommandContext& context) {
    TOxelDataSet dataSet;
    dataSet.LoadFromFileWithFields(query.files[0]);
    if (query.order) {
        TOxelIndexOptions options;
        // Each flag given adds its option to the index, starting from the default options.
        options = query.descending ? options.With(ioDescending) : options;
        options = query.caseInsensitive ? options.With(ioCaseInsensitive) : options;
        options = query.unique ? options.With(ioUnique) : options;
        // The index is added under the name "view" and then selected by that name. Records are
        // then read in its key order.
        TOxelIndex& index = dataSet.Indexes().Add();
        index.SetName("view");
        index.SetFields(*query.order);
        index.SetOptions(options);
        dataSet.SetIndexName("view");
    }
    if (query.filter) {
        // The same --case-insensitive flag affects both the index order and the filter's text
        // comparisons.
        dataSet.SetFilterOptionsValue({query.caseInsensitive, query.noPartial});
        dataSet.SetFilter(*query.filter);
        dataSet.SetFilteredFlag(true);
    }
    std::string text = CsvHeader(dataSet);
    for (dataSet.First(); !dataSet.Eof(); dataSet.Next()) {
        text += CsvRow(dataSet);
    }
    context.out << text;
    return 0;
}

int Locate(const Query& query, CommandContext& context) {
    TOxelDataSet dataSet;
    dataSet.LoadFromFileWithFields(query.files[0]);
    // When no record matches, the exit code is 1 and nothing is printed. The caller can tell "not
    // found" from an error this way.
    if (!dataSet.Locate(query.fields, TextValues(query.values),
                        {query.caseInsensitive, query.partial})) {
        return 1;
    }
    context.out << CsvHeader(dataSet) << CsvRow(dataSet);
    return 0;
}

int Detail(const Query& query, CommandContext& context) {
    TOxelDataSet master;
    master.LoadFromFileWithFields(query.files[0]);
    TOxelDataSet detail;
    detail.LoadFromFileWithFields(query.files[1]);
    // Links the detail to the master. The detail filter and master fields are set before filtering
    // is switched on.
    DataSource source(&master);
    detail.SetDetailFilter(query.detailFields);
    detail.SetMasterSource(&source);
    detail.SetMasterFields(query.masterFields);
    detail.SetFilteredFlag(true);
    const std::vector<std::string> keys = SplitFieldNames(query.masterFields);
    std::string text;
    for (master.First(); !master.Eof(); master.Next()) {
        // The key field names are looked up again for each master record and written as a small
        // header over that record's key values.
        for (std::size_t i = 0; i < keys.size(); ++i) {
            text += (i ? "," : "") + Csv(master.FieldByName(keys[i]).FieldName());
        }
        text += "\r\n";
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const Field& field = master.FieldByName(keys[i]);
            text += (i ? "," : "") + (field.IsNull() ? std::string() : Csv(field.AsString()));
        }
        text += "\r\n" + CsvHeader(detail);
        // Reading restarts from First for each master record, relying on the link to show only the
        // rows that match the current master record.
        for (detail.First(); !detail.Eof(); detail.Next()) {
            text += CsvRow(detail);
        }
        text += "\r\n";
    }
    context.out << text;
    return 0;
}

int Aggregate(const Query& query, CommandContext& context) {
    const TOxelAggKind kind = ParseKind(query.kind);
    // All usage checks run before the file is loaded.
    if (kind != akCount && !query.field) {
        throw UsageError("--field is needed for " + query.kind);
    }
    if (query.level && !query.group) {
        throw UsageError("--level needs --group");
    }
    const std::vector<std::string> keys = SplitFieldNames(query.group.value_or(""));
    // Without --group, keys is empty and level is 0.
    const int level = query.level.value_or(static_cast<int>(keys.size()));
    // With --group "A;B", --level 3 is refused, while 1 and 2 are accepted.
    if (query.level && (level < 1 || level > static_cast<int>(keys.size()))) {
        throw UsageError("--level is from 1 to the number of --group fields");
    }

    TOxelDataSet dataSet;
    dataSet.LoadFromFileWithFields(query.files[0]);
    TOxelIndex* index = nullptr;
    if (!keys.empty()) {
        index = &dataSet.Indexes().Add();
        index->SetName("groups");
        index->SetFields(*query.group);
        index->SetOptions({});
        dataSet.SetIndexName("groups");
    }
    if (query.filter) {
        dataSet.SetFilter(*query.filter);
        dataSet.SetFilteredFlag(true);
    }
    // The aggregate is added only after the index and filter are in place, and it is activated
    // last.
    TOxelAggregate& aggregate = dataSet.Aggregates().Add();
    aggregate.SetAggKind(kind);
    aggregate.SetFieldName(query.field.value_or(""));
    if (index != nullptr) {
        aggregate.SetIndexName("groups");
        aggregate.SetLevel(level);
    }
    aggregate.SetActive(true);

    std::string text;
    dataSet.First();
    // Without --group there is a single value. On an empty set, count gives 0 and every other kind
    // gives NULL.
    if (index == nullptr) {
        // Every visible record refers to the one group; no records: nothing counted.
        const Variant value =
            dataSet.Eof() ? (kind == akCount ? Variant(std::int32_t{0}) : Variant::Null())
                          : aggregate.Value();
        context.out << CsvValue(value) << "\r\n";
        return 0;
    }
    // The header holds the first level key names, then the aggregate's name.
    for (int i = 0; i < level; ++i) {
        text += Csv(dataSet.FieldByName(keys[static_cast<std::size_t>(i)]).FieldName()) + ",";
    }
    text += Csv(aggregate.Name()) + "\r\n";
    const TOxelDBListItem* previous = nullptr;
    for (; !dataSet.Eof(); dataSet.Next()) {
        const TOxelDBListItem& record = dataSet.Indexes().CurrentRecord();
        // A line is written only at the first record of each group, comparing the first level key
        // fields with the previous record. With --group "A;B" --level 1 and A values 1, 1, 2, two
        // lines result.
        if (previous == nullptr || index->Compare(*previous, record, {}, level, false) != 0) {
            for (int i = 0; i < level; ++i) {
                const Field& field = dataSet.FieldByName(keys[static_cast<std::size_t>(i)]);
                text += (field.IsNull() ? std::string() : Csv(field.AsString())) + ",";
            }
            text += CsvValue(aggregate.ValueOf(record)) + "\r\n";
        }
        previous = &record;
    }
    context.out << text;
    return 0;
}

/// A dataset sub-command whose options fill a Query that its body then runs on.
CLI::App& QueryCommand(CLI::App& dataset, CommandContext& context, const std::string& name,
                       const std::string& description, std::shared_ptr<Query> query,
                       int (*body)(const Query&, CommandContext&)) {
    CLI::App& command = *dataset.add_subcommand(name, description);
    // The callback captures the shared query, so the options the parser filled are still there
    // when the body runs.
    OnRun(command, context, 0, [query, body, &context] { return body(*query, context); });
    return command;
}

} // namespace

void AddDataSetMake(CLI::App& dataset, CommandContext& context) {
    CLI::App& make = *dataset.add_subcommand(
        "make",
        "Read JSON from standard input and write a dataset stream to FILE (standard output "
        "without):\n"
        "  {\"fields\": [{\"name\": \"ID\", \"type\": 3}, {\"name\": \"Name\", \"type\": 1, "
        "\"size\": 20}],\n"
        "   \"records\": [[1, \"Smith\"], [2, null]]}\n"
        "Values are numbers, true/false, null, or text; dates \"yyyy-mm-dd\", times "
        "\"hh:nn:ss\", date-times \"yyyy-mm-dd hh:nn:ss\". A value that does not fit its field "
        "is an error and nothing is written.");
    // Shared with the run callback. If FILE is not given it stays empty, and Make then writes to
    // standard output.
    auto file = std::make_shared<std::string>();
    make.add_option("FILE", *file, "the dataset file to write");
    OnRun(make, context, 0, [file, &context] { return Make(*file, context); });
}

void AddDataSetView(CLI::App& dataset, CommandContext& context) {
    auto query = std::make_shared<Query>();
    CLI::App& view = QueryCommand(
        dataset, context, "view",
        "Print the records as CSV (a header row of field names; NULL as an empty cell) in the "
        "order of an index on FIELDS with the options given; natural order without --order. A "
        "unique order over equal keys is an error. With --filter only the records the "
        "expression accepts (--case-insensitive and --no-partial apply to its text comparisons).",
        query, View);
    // expected(1) guarantees that View can read files[0].
    view.add_option("FILE", query->files, "the dataset file")->required()->expected(1);
    view.add_option("--order", query->order, "the index's fields, separated by \";\"")
        ->option_text("FIELDS");
    view.add_flag("--descending", query->descending, "the index runs from high to low");
    view.add_flag("--case-insensitive", query->caseInsensitive,
                  "texts compare without regard to case");
    view.add_flag("--unique", query->unique, "the index refuses equal keys");
    view.add_option("--filter", query->filter, "only the records the expression accepts")
        ->option_text("EXPRESSION");
    view.add_flag("--no-partial", query->noPartial, "a trailing * in a text is no wildcard");
}

void AddDataSetLocate(CLI::App& dataset, CommandContext& context) {
    auto query = std::make_shared<Query>();
    CLI::App& locate = QueryCommand(
        dataset, context, "locate",
        "Print the first record whose fields equal the values (as CSV: the header and one row) "
        "and exit 0, or print nothing and exit 1 when no record matches.",
        query, Locate);
    locate.add_option("FILE", query->files, "the dataset file")->required()->expected(1);
    locate.add_option("--fields", query->fields, "the fields, separated by \";\"")
        ->required()
        ->option_text("\"A;B\"");
    locate.add_option("--values", query->values, "their values, separated by \";\"")
        ->required()
        ->option_text("\"x;y\"");
    locate.add_flag("--partial", query->partial, "a value matches the start of a text");
    locate.add_flag("--case-insensitive", query->caseInsensitive,
                    "texts compare without regard to case");
}

void AddDataSetDetail(CLI::App& dataset, CommandContext& context) {
    auto query = std::make_shared<Query>();
    CLI::App& detail = QueryCommand(
        dataset, context, "detail",
        "For each record of the MASTER file: its fields F (a header and a row), then the records "
        "of the DETAIL file whose fields G equal them (a header and the rows), and an empty "
        "line.",
        query, Detail);
    // expected(2) puts the master path in files[0] and the detail path in files[1], as Detail
    // reads them.
    detail.add_option("MASTER DETAIL", query->files, "the master and the detail file")
        ->required()
        ->expected(2);
    detail.add_option("--master-fields", query->masterFields, "the master's key fields")
        ->required()
        ->option_text("F");
    detail.add_option("--detail-fields", query->detailFields, "the detail's fields to match")
        ->required()
        ->option_text("G");
}

void AddDataSetAggregate(CLI::App& dataset, CommandContext& context) {
    auto query = std::make_shared<Query>();
    CLI::App& aggregate = QueryCommand(
        dataset, context, "aggregate",
        "Print the aggregate of field F (count without --field counts records) as CSV. Without "
        "--group one line with the value; with it a header (the group's key fields and the "
        "aggregate's name), then one line per group in the order of an index on FIELDS, grouped "
        "by its first N fields (all of them without --level). NULL is an empty cell.",
        query, Aggregate);
    aggregate.add_option("FILE", query->files, "the dataset file")->required()->expected(1);
    // Restricted to exactly these five words, so ParseKind always finds a match.
    aggregate.add_option("--kind", query->kind, "the aggregate")
        ->required()
        ->check(CLI::IsMember({"sum", "avg", "count", "min", "max"}))
        ->option_text("sum|avg|count|min|max");
    aggregate.add_option("--field", query->field, "the field aggregated")->option_text("F");
    aggregate.add_option("--group", query->group, "group by an index on these fields")
        ->option_text("FIELDS");
    aggregate.add_option("--level", query->level, "group by the first N of them")
        ->option_text("N");
    aggregate.add_option("--filter", query->filter, "only the records the expression accepts")
        ->option_text("EXPRESSION");
}

} // namespace oxel::cli
