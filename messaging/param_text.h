#pragma once

// Param lists read where they lie, for replies too large to turn into items: the items of the
// standard form as views, and a row in the compact binary form as the texts of its values.
// Both read exactly as TOxelParamList::CreateFromString does, lengths trusted only as far as
// the text goes.

#include "encoding/param_list.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace oxel {

/// One item of a param list's standard text; the views point into that text.
struct StandardItemView {
    std::string_view name;
    TFieldType dataType = ftUnknown;
    TOxelParamType paramType = ptUnknown;
    bool isNull = false;
    std::string_view storedValue;
    /// The whole item, its 4-byte length included: a list of this item alone.
    std::string_view block;

    /// Whether SaveToString(true) keeps the item.
    bool IsInput() const { return paramType == ptInput || paramType == ptInputOutput; }
};

/// Walks the items of a param list's standard text in order.
///
/// | Bytes | Content                                                         |
/// |-------|-----------------------------------------------------------------|
/// | 4     | L, little-endian: the length of the rest (cut short by the text) |
/// | L     | Name 06 DataType 06 ParamType 06 IsNull 06 V 06 ... V bytes of value |
class StandardItemReader {
public:
    explicit StandardItemReader(std::string_view text) : m_text(text) {}

    /// Reads the next item into item; false after the last one.
    bool Next(StandardItemView& item);

private:
    std::string_view m_text;
    std::size_t m_position = 0;
};

/// Whether every item of a standard text is an input item, so that the text is already what
/// SaveToString(true) would make of it.
bool HasOnlyInputItems(std::string_view standardText);

/// What a value's text does not tell: whether it is null, and the field type it came as.
struct CompactCellKind {
    TFieldType dataType = ftUnknown;
    bool isNull = false;
};

/// The texts (AsString) of the items of a row in the compact binary form, without building the
/// list. texts is resized to the item count; its strings keep their buffers from row to row.
/// kinds, when given, gets the same count of kinds.
void ReadCompactRowTexts(std::string_view row, std::vector<std::string>& texts,
                         std::vector<CompactCellKind>* kinds = nullptr);

} // namespace oxel
