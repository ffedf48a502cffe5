#include "cli/commands.h"
#include "dataset/record_store.h"
#include "encoding/string_utils.h"
#include "platform/exceptions.h"
#include "platform/field_type.h"
#include "platform/field_type_traits.h"
#include "platform/file_stream.h"
#include "platform/memory_stream.h"

#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>

namespace oxel::cli {
namespace {

using nlohmann::json;

template <typename T>
T SlotValue(std::string_view slot) {
    T value{};
    std::memcpy(&value, slot.data(), std::min(sizeof value, slot.size()));
    return value;
}

/// A slot as JSON: numbers as stored (dates as day numbers, times as milliseconds, date-times
/// as day number x 86400000 + milliseconds), text for string types, the blob id for blobs.
json SlotJson(std::int32_t dataType, std::string_view slot) {
    if (IsTextSlotType(dataType)) {
        return std::string(slot.substr(0, std::min(slot.find('\0'), slot.size())));
    }
    if (IsBlobStoredType(dataType)) {
        return SlotValue<std::int32_t>(slot);
    }
    switch (dataType) {
    case ftSmallint:
        return SlotValue<std::int16_t>(slot);
    case ftWord:
        return SlotValue<std::uint16_t>(slot);
    case ftBoolean:
        return SlotValue<std::uint16_t>(slot) != 0;
    case ftInteger:
    case ftAutoInc:
    case ftDate:
    case ftTime:
        return SlotValue<std::int32_t>(slot);
    case ftLargeint:
        return SlotValue<std::int64_t>(slot);
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftDateTime:
        return SlotValue<double>(slot);
    case ftBytes:
        return BytesToHex(slot);
    default:
        return nullptr;
    }
}

json Dump(Stream& stream) {
    json fields = json::array();
    json records = json::array();
    json blobs = json::array();
    if (stream.Size() > 0) {
        TOxelDBList store;
        store.LoadFromStream(stream);
        TOxelBlobList blobList;
        blobList.LoadFromStream(stream);
        for (const auto& field : store.Fields()) {
            fields.push_back({{"name", field->Name},
                              {"type", field->DataType},
                              {"size", field->Size},
                              {"offset", field->Offset}});
        }
        for (const auto& record : store) {
            json values = json::array();
            for (int i = 0; i < store.Fields().Count(); ++i) {
                values.push_back(record->FieldPresent(i)
                                     ? SlotJson(store.Fields()[i].DataType, record->Slot(i))
                                     : json(nullptr));
            }
            records.push_back({{"id", record->Id()}, {"values", std::move(values)}});
        }
        for (int i = 0; i < blobList.Count(); ++i) {
            const TOxelBlobListItem& blob = blobList[i];
            blobs.push_back(
                {{"id", blob.BlobId},
                 {"field", blob.FieldNo},
                 {"hex", blob.Content ? BytesToHex(blob.Content->Bytes()) : std::string()}});
        }
    }
    return {{"fields", std::move(fields)},
            {"records", std::move(records)},
            {"blobs", std::move(blobs)}};
}

} // namespace

namespace {

constexpr const char* dataSetUsage =
    "usage: zephnet dataset dump [FILE]   dataset stream (stdin without FILE) -> JSON\n"
    "       zephnet dataset eval FILE EXPRESSION [--case-insensitive] [--no-partial]\n"
    "                                     the expression's value for each record, one a line\n"
    "       zephnet dataset make [FILE]   JSON (stdin) -> dataset stream (FILE or stdout)\n"
    "       zephnet dataset view FILE [--order FIELDS] [--descending] [--case-insensitive]\n"
    "                                [--unique] [--filter EXPRESSION] [--no-partial]\n"
    "                                     the records as CSV, in the order of an index\n"
    "       zephnet dataset locate FILE --fields A;B --values x;y [--partial]\n"
    "                                [--case-insensitive]   the first matching record\n"
    "       zephnet dataset detail MASTER DETAIL --master-fields F --detail-fields G\n"
    "       zephnet dataset aggregate FILE --kind sum|avg|count|min|max [--field F]\n"
    "                                [--group FIELDS [--level N]] [--filter EXPRESSION]\n";

int RunDataSetDump(const Arguments& arguments, std::istream& in, std::ostream& out,
                   std::ostream& err) {
    if (arguments.size() > 3) {
        err << dataSetUsage;
        return 2;
    }
    try {
        json result;
        if (arguments.size() == 3) {
            std::unique_ptr<FileStream> file;
            try {
                file = std::make_unique<FileStream>(arguments[2], FileStream::Mode::OpenRead);
            } catch (const EStreamError&) {
                throw Exception("Unable to load from " + arguments[2]);
            }
            result = Dump(*file);
        } else {
            MemoryStream stream(ReadAll(in));
            result = Dump(stream);
        }
        out << result.dump(-1, ' ', false, json::error_handler_t::replace) << '\n';
        return 0;
    } catch (const Exception& error) {
        err << "zephnet: " << error.what() << '\n';
        return 1;
    }
}

} // namespace

int RunDataSet(const Arguments& arguments, std::istream& in, std::ostream& out, std::ostream& err) {
    using SubCommand = int (*)(const Arguments&, std::istream&, std::ostream&, std::ostream&);
    // Each sub-command gets the whole argument list ("dataset", its name, its arguments).
    const std::pair<const char*, SubCommand> subCommands[] = {
        {"dump", RunDataSetDump},           {"eval", RunDataSetEval},
        {"make", RunDataSetMake},           {"view", RunDataSetView},
        {"locate", RunDataSetLocate},       {"detail", RunDataSetDetail},
        {"aggregate", RunDataSetAggregate},
    };
    for (const auto& [name, run] : subCommands) {
        if (arguments.size() >= 2 && arguments[1] == name) {
            return run(arguments, in, out, err);
        }
    }
    err << dataSetUsage;
    return 2;
}

} // namespace oxel::cli
