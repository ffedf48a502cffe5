/*
 * Groups "Table|Field;Flag" lines into tables of fields, each marked as key or not, and answers
 * lookups by table name or position.
 */
#include "encoding/multi_table_list.h"

#include "encoding/string_utils.h"
#include "platform/convert.h"
#include "platform/string_list.h"

namespace oxel {

void TOxelMultiTableList::LoadFromLines(const StringList& lines) {
    ClearTables();
    for (const std::string& line : lines) {
        if (line.empty()) {
            continue;
        }
        const std::string tableName = TextBefore(line, "|");
        // "Orders|Id;1" gives table "Orders" and key field "Id". Only the last character is
        // tested, so any other flag makes a non-key field.
        Field field{TextBefore(TextAfter(line, "|"), ";"), line.back() == '1'};
        Table* table = nullptr;
        for (Table& existing : m_tables) {
            if (SameText(existing.name, tableName)) {
                table = &existing;
                break;
            }
        }
        if (table == nullptr) {
            // Tables keep the order in which they first appear. Names that differ only in case
            // share the first spelling's table.
            table = &m_tables.emplace_back(Table{tableName, {}});
        }
        table->fields.push_back(std::move(field));
    }
}

const std::vector<TOxelMultiTableList::Field>*
TOxelMultiTableList::TableFields(std::string_view tableName) const {
    for (const Table& table : m_tables) {
        if (SameText(table.name, tableName)) {
            return &table.fields;
        }
    }
    return nullptr;
}

std::string TOxelMultiTableList::KeyFields(int index) const {
    std::string keys;
    // at() throws std::out_of_range for an index outside 0..Count()-1.
    for (const Field& field : m_tables.at(static_cast<std::size_t>(index)).fields) {
        if (field.isKey) {
            keys += field.name + "\r\n";
        }
    }
    return keys;
}

} // namespace oxel
