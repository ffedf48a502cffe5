#pragma once

// Parameters that clients send beside their SQL, bound by the names the SQL gives them.

#include <string>
#include <unordered_map>

namespace oxel {
class TOxelParamItem;
class TOxelParamList;
} // namespace oxel

namespace oxel::server {

class Statement;

/// Binds one item to parameter index by the item's type.
void BindItem(Statement& statement, int index, const TOxelParamItem& item);

/// The items of a list by the parameters that take them: ":Name" binds the item Name; the
/// markers client datasets write for blob-like columns (":Memo", ":FmtMemo", ":Blob",
/// ":Bytes", ":VarBytes" and ":Graphic" followed by the column name with its blanks as "_")
/// bind the item named by the column, as text for the memo markers and as bytes for the
/// others. Of items with one name the last counts; the list must outlive this.
class ParameterItems {
public:
    explicit ParameterItems(const TOxelParamList& params);

    /// Binds every parameter of the statement that an item names; the work follows the
    /// statement's parameters, not the length of the list.
    void Bind(Statement& statement) const;

private:
    std::unordered_map<std::string, const TOxelParamItem*> m_byName;   ///< ":Name"
    std::unordered_map<std::string, const TOxelParamItem*> m_byColumn; ///< blanks as "_"
};

} // namespace oxel::server
