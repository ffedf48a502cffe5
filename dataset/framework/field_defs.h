#pragma once

#include "platform/field_type.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace oxel {

/// The description of one field a dataset's records hold, before field objects exist.
struct FieldDef {
    std::string Name;
    TFieldType DataType = ftUnknown;
    std::int32_t Size = 0;
    bool Required = false;
    /// 1-based position among the definitions.
    int FieldNo = 0;
};

class FieldDefs {
public:
    int Count() const { return static_cast<int>(m_defs.size()); }
    const FieldDef& operator[](int index) const {
        return m_defs.at(static_cast<std::size_t>(index));
    }
    FieldDef& Add(std::string name, TFieldType dataType, std::int32_t size, bool required) {
        m_defs.push_back({std::move(name), dataType, size, required, Count() + 1});
        return m_defs.back();
    }
    void Clear() { m_defs.clear(); }
    /// The definition with that name (ignoring ASCII case), or nullptr.
    const FieldDef* Find(std::string_view name) const;
    auto begin() const { return m_defs.begin(); }
    auto end() const { return m_defs.end(); }

private:
    std::vector<FieldDef> m_defs;
};

} // namespace oxel
