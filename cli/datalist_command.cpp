#include "cli/commands.h"
#include "encoding/data_list.h"
#include "encoding/param_list.h"

#include <iostream>
#include <nlohmann/json.hpp>

namespace oxel::cli {

int RunDataList(const Arguments& arguments, std::istream& in, std::ostream& out,
                std::ostream& err) {
    using nlohmann::json;
    if (arguments.size() != 2 || arguments[1] != "decode") {
        err << "usage: zephnet datalist decode   row image on stdin -> field names, then one JSON "
               "array per row\n";
        return 2;
    }
    const auto dump = [](const json& value) {
        return value.dump(-1, ' ', false, json::error_handler_t::replace);
    };
    const TOxelDataList list(ReadAll(in));
    json names = json::array();
    for (int i = 0; i < list.FieldCount(); ++i) {
        names.push_back(list.FieldName(list.FieldDescriptor(i)));
    }
    out << dump(names) << '\n';
    for (int row = 0; row < list.RowCount(); ++row) {
        json cells = json::array();
        if (const auto items = list.RowAsParamList(row, true)) {
            for (const auto& item : *items) {
                cells.push_back(item->IsNull() ? json(nullptr) : json(item->AsString()));
            }
        }
        out << dump(cells) << '\n';
    }
    return 0;
}

} // namespace oxel::cli
