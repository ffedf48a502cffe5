#include "cli/commands.h"
#include "encoding/param_list.h"
#include "encoding/string_utils.h"
#include "platform/convert.h"
#include "platform/exceptions.h"

#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>

namespace oxel::cli {
namespace {

using nlohmann::json;

constexpr const char* paramsUsage =
    "usage: zephnet params decode [--format N]   serialised list on stdin -> one JSON line per "
    "item\n"
    "       zephnet params encode                JSON array on stdin -> standard form on stdout\n";

/// JSON text of bytes that need not be UTF-8: bad sequences become U+FFFD ("hex" is exact).
std::string Dump(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

int Decode(const Arguments& arguments, std::istream& in, std::ostream& out, std::ostream& err) {
    int format = plfStandard;
    for (std::size_t i = 2; i < arguments.size(); ++i) {
        if (arguments[i] == "--format" && i + 1 < arguments.size()) {
            const auto parsed = TryStrToInt(arguments[++i]);
            if (!parsed || *parsed < 0 || *parsed > plfCompactText) {
                err << "zephnet: --format takes a number from 0 to 6, not '" << arguments[i]
                    << "'\n";
                return 2;
            }
            format = *parsed;
        } else {
            err << paramsUsage;
            return 2;
        }
    }
    const auto list = TOxelParamList::CreateFromString(ReadAll(in), format);
    for (const auto& item : *list) {
        const json line = {{"name", item->Name()},
                           {"dataType", static_cast<int>(item->DataType())},
                           {"paramType", static_cast<int>(item->ParamType())},
                           {"isNull", item->IsNull()},
                           {"text", item->AsString()},
                           {"hex", BytesToHex(item->StoredValue())}};
        out << Dump(line) << '\n';
    }
    return 0;
}

/// Throws Exception naming the item and the problem.
void AddItem(TOxelParamList& list, const json& entry, std::size_t index) {
    const std::string where = "item " + std::to_string(index);
    if (!entry.is_object()) {
        throw Exception(where + " is not a JSON object");
    }
    for (const auto& [key, value] : entry.items()) {
        if (key != "name" && key != "dataType" && key != "paramType" && key != "isNull" &&
            key != "text" && key != "hex") {
            throw Exception(where + " has an unknown key \"" + key + "\"");
        }
    }
    const auto integerIn = [&](const char* key, int low, int high, int fallback) {
        if (!entry.contains(key)) {
            return fallback;
        }
        const json& value = entry.at(key);
        if (!value.is_number_integer() || value.get<long long>() < low ||
            value.get<long long>() > high) {
            throw Exception(where + ": \"" + key + "\" must be an integer from " +
                            std::to_string(low) + " to " + std::to_string(high));
        }
        return value.get<int>();
    };
    const auto stringAt = [&](const char* key) {
        if (!entry.at(key).is_string()) {
            throw Exception(where + ": \"" + std::string(key) + "\" must be a string");
        }
        return entry.at(key).get<std::string>();
    };
    if (!entry.contains("name") || !entry.contains("dataType")) {
        throw Exception(where + " needs \"name\" and \"dataType\"");
    }
    if (entry.contains("text") && entry.contains("hex")) {
        throw Exception(where + " has both \"text\" and \"hex\"; give one");
    }
    if (entry.contains("isNull") && !entry.at("isNull").is_boolean()) {
        throw Exception(where + ": \"isNull\" must be true or false");
    }

    TOxelParamItem& item = list.Add();
    item.SetName(stringAt("name"));
    item.SetDataType(static_cast<TFieldType>(integerIn("dataType", 0, 255, 0)));
    item.SetParamType(static_cast<TOxelParamType>(integerIn("paramType", 0, 255, ptInput)));
    if (entry.contains("text")) {
        item.SetAsText(stringAt("text"));
    } else if (entry.contains("hex")) {
        const auto bytes = HexToBytes(stringAt("hex"));
        if (!bytes) {
            throw Exception(where + ": \"hex\" must be pairs of hexadecimal digits");
        }
        item.SetStoredValue(*bytes);
    }
    item.SetIsNull(entry.value("isNull", false));
}

int Encode(const Arguments& arguments, std::istream& in, std::ostream& out, std::ostream& err) {
    if (arguments.size() != 2) {
        err << paramsUsage;
        return 2;
    }
    const json entries = json::parse(ReadAll(in), nullptr, false);
    if (entries.is_discarded() || !entries.is_array()) {
        err << "zephnet: standard input is not a JSON array of items\n";
        return 1;
    }
    TOxelParamList list;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        AddItem(list, entries[i], i);
    }
    out << list.SaveToString(false);
    return 0;
}

} // namespace

std::string ReadAll(std::istream& in) {
    return std::string(std::istreambuf_iterator<char>(in), {});
}

int RunParams(const Arguments& arguments, std::istream& in, std::ostream& out, std::ostream& err) {
    try {
        if (arguments.size() >= 2 && arguments[1] == "decode") {
            return Decode(arguments, in, out, err);
        }
        if (arguments.size() >= 2 && arguments[1] == "encode") {
            return Encode(arguments, in, out, err);
        }
        err << paramsUsage;
        return 2;
    } catch (const Exception& error) {
        err << "zephnet: " << error.what() << '\n';
        return 1;
    }
}

} // namespace oxel::cli
