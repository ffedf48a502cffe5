#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace oxel {

class StringList;

/// The fields of a multi-table update grouped by table, each marked key or not.
class TOxelMultiTableList {
public:
    struct Field {
        std::string name;
        bool isKey = false;
        bool operator==(const Field&) const = default;
    };

    TOxelMultiTableList() = default;
    explicit TOxelMultiTableList(const StringList& lines) { LoadFromLines(lines); }

    /// Replaces the tables with those of lines "Table|Field;Flag": the field is a key when the
    /// line's last character is "1". Empty lines are skipped.
    void LoadFromLines(const StringList& lines);
    void ClearTables() { m_tables.clear(); }

    int Count() const { return static_cast<int>(m_tables.size()); }
    const std::string& TableName(int index) const {
        return m_tables.at(static_cast<std::size_t>(index)).name;
    }
    /// The table's fields (table names compare ignoring case); nullptr when unknown.
    const std::vector<Field>* TableFields(std::string_view tableName) const;
    /// The key field names of the table at index, each followed by CR LF.
    std::string KeyFields(int index) const;

private:
    struct Table {
        std::string name;
        std::vector<Field> fields;
    };
    std::vector<Table> m_tables;
};

} // namespace oxel
