/*
 * Adds the "dataset" command group, and "dump" among its sub-commands. Dump reads a dataset stream
 * as a record store followed by a blob list from the same stream, then prints fields, records and
 * blobs as one JSON object. SlotJson turns each stored slot into JSON according to the field type,
 * reading numbers through SlotValue's raw byte copy. AddDataSetCommands registers dump and the
 * other sub-commands in one fixed order.
 */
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

// Copies at most sizeof(T) bytes from the slot, so a slot shorter than T leaves the rest of the
// value zero instead of reading past it.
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
        // Text ends at the first zero byte, or takes the whole slot when there is none.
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
        // A boolean is stored in 2 bytes; any nonzero value is true.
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
        // A type with no case here prints as null.
        return nullptr;
    }
}

json Dump(Stream& stream) {
    json fields = json::array();
    json records = json::array();
    json blobs = json::array();
    // An empty stream gives three empty arrays instead of a load error.
    if (stream.Size() > 0) {
        TOxelDBList store;
        store.LoadFromStream(stream);
        TOxelBlobList blobList;
        // The blob list is read from where the store stopped, so the store must be loaded first.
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
                // A field with no value in this record prints as null rather than its slot bytes.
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

void AddDataSetDump(CLI::App& dataset, CommandContext& context) {
    CLI::App& dump = *dataset.add_subcommand(
        "dump", "Read a dataset stream (the file, or standard input) and print its fields, "
                "records (values as stored, null where a field has no value, the blob id for "
                "blobs) and blobs as JSON");
    auto file = std::make_shared<std::string>();
    dump.add_option("FILE", *file, "the dataset file (default: standard input)");
    OnRun(dump, context, 0, [&context, file] {
        json result;
        if (!file->empty()) {
            std::unique_ptr<FileStream> stream;
            try {
                // Only failure to open is reworded; errors while reading inside Dump pass through
                // unchanged.
                stream = std::make_unique<FileStream>(*file, FileStream::Mode::OpenRead);
            } catch (const EStreamError&) {
                throw Exception("Unable to load from " + *file);
            }
            result = Dump(*stream);
        } else {
            // Standard input is read whole into memory, so Size() is known before loading.
            MemoryStream stream(ReadAll(context.in));
            result = Dump(stream);
        }
        context.out << result.dump(-1, ' ', false, json::error_handler_t::replace) << '\n';
        return 0;
    });
}

void AddDataSetCommands(CLI::App& program, CommandContext& context) {
    CLI::App& dataset =
        *program.add_subcommand("dataset", "Dataset files: dump, make, view, query")
             ->require_subcommand(1);
    using AddSubCommand = void (*)(CLI::App&, CommandContext&);
    const AddSubCommand subCommands[] = {
        AddDataSetDump,   AddDataSetEval,      AddDataSetMake, AddDataSetView, AddDataSetLocate,
        AddDataSetDetail, AddDataSetAggregate, AddDataSetEdit, AddDataSetSql,  AddDataSetSuitcase,
    };
    // Registers the sub-commands in the array's order.
    for (const AddSubCommand add : subCommands) {
        add(dataset, context);
    }
}

} // namespace oxel::cli
