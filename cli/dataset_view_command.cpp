// zephnet dataset make: JSON to a dataset stream; zephnet dataset view: a dataset as CSV, in
// the order of an index; locate, detail; aggregate: a sum, average, count, minimum or maximum,
// whole or per group of an index.

#include "cli/commands.h"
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

constexpr const char* makeUsage =
    R"(usage: zephnet dataset make [FILE]
Reads JSON from standard input and writes a dataset stream to FILE (standard output without):
  {"fields": [{"name": "ID", "type": 3}, {"name": "Name", "type": 1, "size": 20}],
   "records": [[1, "Smith"], [2, null]]}
Values are numbers, true/false, null, or text; dates "yyyy-mm-dd", times "hh:nn:ss",
date-times "yyyy-mm-dd hh:nn:ss". A value that does not fit its field is an error and
nothing is written.
)";

constexpr const char* viewUsage =
    R"(usage: zephnet dataset view FILE [--order FIELDS] [--descending] [--case-insensitive]
                                [--unique] [--filter EXPRESSION] [--no-partial]
Prints the records as CSV (a header row of field names; NULL as an empty cell) in the order
of an index on FIELDS (names separated by ";") with the options given; natural order without
--order. A unique order over equal keys is an error. With --filter only the records the
expression accepts (--case-insensitive and --no-partial apply to its text comparisons).
)";

constexpr const char* locateUsage =
    R"(usage: zephnet dataset locate FILE --fields "A;B" --values "x;y" [--partial]
                                  [--case-insensitive]
Prints the first record whose fields equal the values (as CSV: the header and one row) and
exits 0, or prints nothing and exits 1 when no record matches.
)";

constexpr const char* detailUsage =
    R"(usage: zephnet dataset detail MASTER DETAIL --master-fields F --detail-fields G
For each record of the MASTER file: its fields F (a header and a row), then the records of
the DETAIL file whose fields G equal them (a header and the rows), and an empty line.
)";

constexpr const char* aggregateUsage =
    R"(usage: zephnet dataset aggregate FILE --kind sum|avg|count|min|max [--field F]
                                     [--group FIELDS [--level N]] [--filter EXPRESSION]
Prints the aggregate of field F (count without --field counts records) as CSV. Without
--group one line with the value; with it a header (the group's key fields and the aggregate's
name), then one line per group in the order of an index on FIELDS, grouped by its first N
fields (all of them without --level). NULL is an empty cell.
)";

class UsageError : public Exception {
public:
    using Exception::Exception;
};

/// The arguments after "dataset NAME": options (with their values) anywhere, the rest in order.
struct ParsedArguments {
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::string>> options;
    bool help = false;

    bool Has(const std::string& name) const {
        return std::any_of(options.begin(), options.end(),
                           [&](const auto& option) { return option.first == name; });
    }
    std::string Value(const std::string& name) const {
        for (const auto& [option, value] : options) {
            if (option == name) {
                return value;
            }
        }
        return {};
    }
};

ParsedArguments Parse(const Arguments& arguments, const std::vector<std::string>& flags,
                      const std::vector<std::string>& withValue) {
    ParsedArguments parsed;
    for (std::size_t i = 2; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--help" || argument == "-h") {
            parsed.help = true;
        } else if (std::find(flags.begin(), flags.end(), argument) != flags.end()) {
            parsed.options.emplace_back(argument, "");
        } else if (std::find(withValue.begin(), withValue.end(), argument) != withValue.end()) {
            if (i + 1 >= arguments.size()) {
                throw UsageError(argument + " needs a value");
            }
            parsed.options.emplace_back(argument, arguments[++i]);
        } else if (argument.rfind("--", 0) == 0) {
            throw UsageError("unknown option " + argument);
        } else {
            parsed.positional.push_back(argument);
        }
    }
    return parsed;
}

/// Runs a sub-command body: usage errors exit 2, bad input 1, each with its text.
template <typename Body>
int Run(std::ostream& err, const char* usage, Body body) {
    try {
        return body();
    } catch (const UsageError& error) {
        err << "zephnet: " << error.what() << '\n' << usage;
        return 2;
    } catch (const std::exception& error) {
        err << "zephnet: " << error.what() << '\n';
        return 1;
    }
}

/// Puts one JSON value into the field of the record being appended.
void SetValue(Field& field, const json& value) {
    if (value.is_null()) {
        field.Clear();
        return;
    }
    if (value.is_boolean()) {
        if (field.DataType() != ftBoolean) {
            throw Exception("true or false fits only a boolean field");
        }
        field.SetAsBoolean(value.get<bool>());
        return;
    }
    if (value.is_number()) {
        const double number = value.get<double>();
        switch (field.DataType()) {
        case ftSmallint:
        case ftWord:
        case ftInteger:
        case ftAutoInc:
        case ftLargeint: {
            if (!value.is_number_integer()) {
                throw Exception("a whole number is needed, not " + value.dump());
            }
            const std::int64_t whole =
                value.is_number_unsigned()
                    ? static_cast<std::int64_t>(std::min<std::uint64_t>(
                          value.get<std::uint64_t>(), std::numeric_limits<std::int64_t>::max()))
                    : value.get<std::int64_t>();
            const auto [low, high] = field.DataType() == ftSmallint
                                         ? std::pair<std::int64_t, std::int64_t>{-32768, 32767}
                                     : field.DataType() == ftWord
                                         ? std::pair<std::int64_t, std::int64_t>{0, 65535}
                                     : field.DataType() == ftLargeint
                                         ? std::pair{std::numeric_limits<std::int64_t>::min(),
                                                     std::numeric_limits<std::int64_t>::max()}
                                         : std::pair<std::int64_t, std::int64_t>{
                                               std::numeric_limits<std::int32_t>::min(),
                                               std::numeric_limits<std::int32_t>::max()};
            if (whole < low || whole > high ||
                (value.is_number_unsigned() &&
                 value.get<std::uint64_t>() > static_cast<std::uint64_t>(high))) {
                throw Exception(value.dump() + " is outside the field's range");
            }
            field.SetAsLargeInt(whole);
            return;
        }
        case ftFloat:
        case ftCurrency:
        case ftBCD:
            field.SetAsFloat(number);
            return;
        default:
            throw Exception("a number does not fit a field of type " +
                            std::to_string(field.DataType()));
        }
    }
    if (!value.is_string()) {
        throw Exception("a value must be a number, true, false, null or text");
    }
    const std::string text = value.get<std::string>();
    if (field.Size() > 0 && (field.DataType() == ftString || field.DataType() == ftFixedChar) &&
        static_cast<std::int64_t>(text.size()) > field.Size()) {
        throw Exception("the text is longer than the field's " + std::to_string(field.Size()) +
                        " characters");
    }
    field.SetAsString(text);
}

std::string MakeStream(const json& input) {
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
    const json records = input.value("records", json::array());
    if (!records.is_array()) {
        throw Exception("\"records\" must be an array");
    }
    int number = 0;
    for (const json& record : records) {
        ++number;
        if (!record.is_array() || record.size() > static_cast<std::size_t>(dataSet.FieldCount())) {
            throw Exception("record " + std::to_string(number) + ": an array of at most " +
                            std::to_string(dataSet.FieldCount()) + " values is needed");
        }
        dataSet.Append();
        for (std::size_t i = 0; i < record.size(); ++i) {
            Field& field = *dataSet.Fields()[i];
            try {
                SetValue(field, record[i]);
            } catch (const std::exception& error) {
                throw Exception("record " + std::to_string(number) + ", field " +
                                field.FieldName() + ": " + error.what());
            }
        }
        dataSet.Post();
    }
    return DataSetToString(&dataSet);
}

std::string Csv(const std::string& value) {
    if (!value.empty() && value.find_first_of(",\"\r\n") == std::string::npos) {
        return value;
    }
    std::string quoted = "\"";
    for (const char c : value) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + "\"";
}

std::string CsvHeader(const DataSet& dataSet) {
    std::string text;
    for (std::size_t i = 0; i < dataSet.Fields().size(); ++i) {
        text += (i ? "," : "") + Csv(dataSet.Fields()[i]->FieldName());
    }
    return text + "\r\n";
}

/// The current record: values as their field text, NULL as an empty cell.
std::string CsvRow(const DataSet& dataSet) {
    std::string text;
    for (std::size_t i = 0; i < dataSet.Fields().size(); ++i) {
        const Field& field = *dataSet.Fields()[i];
        text += (i ? "," : "") + (field.IsNull() ? std::string() : Csv(field.AsString()));
    }
    return text + "\r\n";
}

/// The values of a ";"-separated list, as text the fields convert.
std::vector<Variant> TextValues(std::string_view values) {
    std::vector<Variant> result;
    for (const std::string_view value : SplitAt(values, ';')) {
        result.emplace_back(std::string(value));
    }
    return result;
}

/// A value as a CSV cell; NULL as an empty one.
std::string CsvValue(const Variant& value) {
    return value.IsNull() || value.IsEmpty() ? std::string() : Csv(VarToStr(value));
}

TOxelAggKind ParseKind(const std::string& text) {
    const std::pair<const char*, TOxelAggKind> kinds[] = {
        {"sum", akSum}, {"avg", akAvg}, {"count", akCount}, {"min", akMin}, {"max", akMax}};
    for (const auto& [name, kind] : kinds) {
        if (text == name) {
            return kind;
        }
    }
    throw UsageError("--kind is one of sum, avg, count, min, max");
}

} // namespace

int RunDataSetMake(const Arguments& arguments, std::istream& in, std::ostream& out,
                   std::ostream& err) {
    return Run(err, makeUsage, [&] {
        const ParsedArguments parsed = Parse(arguments, {}, {});
        if (parsed.help) {
            out << makeUsage;
            return 0;
        }
        if (parsed.positional.size() > 1) {
            throw UsageError("too many arguments");
        }
        const json input = json::parse(ReadAll(in), nullptr, false);
        if (input.is_discarded()) {
            throw Exception("standard input is not JSON");
        }
        const std::string stream = MakeStream(input);
        if (parsed.positional.empty()) {
            out.write(stream.data(), static_cast<std::streamsize>(stream.size()));
        } else {
            FileStream file(parsed.positional[0], FileStream::Mode::Create);
            file.Write(stream.data(), stream.size());
        }
        return 0;
    });
}

int RunDataSetView(const Arguments& arguments, std::istream&, std::ostream& out,
                   std::ostream& err) {
    return Run(err, viewUsage, [&] {
        const ParsedArguments parsed =
            Parse(arguments, {"--descending", "--case-insensitive", "--unique", "--no-partial"},
                  {"--order", "--filter"});
        if (parsed.help) {
            out << viewUsage;
            return 0;
        }
        if (parsed.positional.size() != 1) {
            throw UsageError("one FILE is needed");
        }
        TOxelDataSet dataSet;
        dataSet.LoadFromFileWithFields(parsed.positional[0]);
        if (parsed.Has("--order")) {
            TOxelIndexOptions options;
            options = parsed.Has("--descending") ? options.With(ioDescending) : options;
            options = parsed.Has("--case-insensitive") ? options.With(ioCaseInsensitive) : options;
            options = parsed.Has("--unique") ? options.With(ioUnique) : options;
            TOxelIndex& index = dataSet.Indexes().Add();
            index.SetName("view");
            index.SetFields(parsed.Value("--order"));
            index.SetOptions(options);
            dataSet.SetIndexName("view");
        }
        if (parsed.Has("--filter")) {
            dataSet.SetFilterOptionsValue(
                {parsed.Has("--case-insensitive"), parsed.Has("--no-partial")});
            dataSet.SetFilter(parsed.Value("--filter"));
            dataSet.SetFilteredFlag(true);
        }
        std::string text = CsvHeader(dataSet);
        for (dataSet.First(); !dataSet.Eof(); dataSet.Next()) {
            text += CsvRow(dataSet);
        }
        out << text;
        return 0;
    });
}

int RunDataSetLocate(const Arguments& arguments, std::istream&, std::ostream& out,
                     std::ostream& err) {
    return Run(err, locateUsage, [&] {
        const ParsedArguments parsed =
            Parse(arguments, {"--partial", "--case-insensitive"}, {"--fields", "--values"});
        if (parsed.help) {
            out << locateUsage;
            return 0;
        }
        if (parsed.positional.size() != 1 || !parsed.Has("--fields") || !parsed.Has("--values")) {
            throw UsageError("FILE, --fields and --values are needed");
        }
        TOxelDataSet dataSet;
        dataSet.LoadFromFileWithFields(parsed.positional[0]);
        if (!dataSet.Locate(parsed.Value("--fields"), TextValues(parsed.Value("--values")),
                            {parsed.Has("--case-insensitive"), parsed.Has("--partial")})) {
            return 1;
        }
        out << CsvHeader(dataSet) << CsvRow(dataSet);
        return 0;
    });
}

int RunDataSetDetail(const Arguments& arguments, std::istream&, std::ostream& out,
                     std::ostream& err) {
    return Run(err, detailUsage, [&] {
        const ParsedArguments parsed = Parse(arguments, {}, {"--master-fields", "--detail-fields"});
        if (parsed.help) {
            out << detailUsage;
            return 0;
        }
        if (parsed.positional.size() != 2 || !parsed.Has("--master-fields") ||
            !parsed.Has("--detail-fields")) {
            throw UsageError("MASTER, DETAIL, --master-fields and --detail-fields are needed");
        }
        TOxelDataSet master;
        master.LoadFromFileWithFields(parsed.positional[0]);
        TOxelDataSet detail;
        detail.LoadFromFileWithFields(parsed.positional[1]);
        DataSource source(&master);
        detail.SetDetailFilter(parsed.Value("--detail-fields"));
        detail.SetMasterSource(&source);
        detail.SetMasterFields(parsed.Value("--master-fields"));
        detail.SetFilteredFlag(true);
        const std::vector<std::string> keys = SplitFieldNames(parsed.Value("--master-fields"));
        std::string text;
        for (master.First(); !master.Eof(); master.Next()) {
            for (std::size_t i = 0; i < keys.size(); ++i) {
                text += (i ? "," : "") + Csv(master.FieldByName(keys[i]).FieldName());
            }
            text += "\r\n";
            for (std::size_t i = 0; i < keys.size(); ++i) {
                const Field& field = master.FieldByName(keys[i]);
                text += (i ? "," : "") + (field.IsNull() ? std::string() : Csv(field.AsString()));
            }
            text += "\r\n" + CsvHeader(detail);
            for (detail.First(); !detail.Eof(); detail.Next()) {
                text += CsvRow(detail);
            }
            text += "\r\n";
        }
        out << text;
        return 0;
    });
}

int RunDataSetAggregate(const Arguments& arguments, std::istream&, std::ostream& out,
                        std::ostream& err) {
    return Run(err, aggregateUsage, [&] {
        const ParsedArguments parsed =
            Parse(arguments, {}, {"--kind", "--field", "--group", "--level", "--filter"});
        if (parsed.help) {
            out << aggregateUsage;
            return 0;
        }
        if (parsed.positional.size() != 1 || !parsed.Has("--kind")) {
            throw UsageError("FILE and --kind are needed");
        }
        const TOxelAggKind kind = ParseKind(parsed.Value("--kind"));
        if (kind != akCount && !parsed.Has("--field")) {
            throw UsageError("--field is needed for " + parsed.Value("--kind"));
        }
        if (parsed.Has("--level") && !parsed.Has("--group")) {
            throw UsageError("--level needs --group");
        }
        const std::vector<std::string> keys = SplitFieldNames(parsed.Value("--group"));
        int level = static_cast<int>(keys.size());
        if (parsed.Has("--level")) {
            level = StrToIntSafe(parsed.Value("--level"));
            if (level < 1 || level > static_cast<int>(keys.size())) {
                throw UsageError("--level is from 1 to the number of --group fields");
            }
        }

        TOxelDataSet dataSet;
        dataSet.LoadFromFileWithFields(parsed.positional[0]);
        TOxelIndex* index = nullptr;
        if (!keys.empty()) {
            index = &dataSet.Indexes().Add();
            index->SetName("groups");
            index->SetFields(parsed.Value("--group"));
            index->SetOptions({});
            dataSet.SetIndexName("groups");
        }
        if (parsed.Has("--filter")) {
            dataSet.SetFilter(parsed.Value("--filter"));
            dataSet.SetFilteredFlag(true);
        }
        TOxelAggregate& aggregate = dataSet.Aggregates().Add();
        aggregate.SetAggKind(kind);
        aggregate.SetFieldName(parsed.Value("--field"));
        if (index != nullptr) {
            aggregate.SetIndexName("groups");
            aggregate.SetLevel(level);
        }
        aggregate.SetActive(true);

        std::string text;
        dataSet.First();
        if (index == nullptr) {
            // Every visible record refers to the one group; no records: nothing counted.
            const Variant value =
                dataSet.Eof() ? (kind == akCount ? Variant(std::int32_t{0}) : Variant::Null())
                              : aggregate.Value();
            out << CsvValue(value) << "\r\n";
            return 0;
        }
        for (int i = 0; i < level; ++i) {
            text += Csv(dataSet.FieldByName(keys[static_cast<std::size_t>(i)]).FieldName()) + ",";
        }
        text += Csv(aggregate.Name()) + "\r\n";
        const TOxelDBListItem* previous = nullptr;
        for (; !dataSet.Eof(); dataSet.Next()) {
            const TOxelDBListItem& record = dataSet.Indexes().CurrentRecord();
            if (previous == nullptr || index->Compare(*previous, record, {}, level, false) != 0) {
                for (int i = 0; i < level; ++i) {
                    const Field& field = dataSet.FieldByName(keys[static_cast<std::size_t>(i)]);
                    text += (field.IsNull() ? std::string() : Csv(field.AsString())) + ",";
                }
                text += CsvValue(aggregate.ValueOf(record)) + "\r\n";
            }
            previous = &record;
        }
        out << text;
        return 0;
    });
}

} // namespace oxel::cli
