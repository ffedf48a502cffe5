/*
 * Binds the parameters clients send to prepared statements. ParameterItems indexes a list both by
 * ":Name" and by column name. Bind walks the statement's own parameters: a named item is bound
 * through BindItem by its data type, and a blob-marker parameter is bound by the marker's kind.
 */
#include "server/parameter_binding.h"

#include "encoding/param_list.h"
#include "platform/date_time.h"
#include "server/database.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace oxel::server {

namespace {

struct BlobMarker {
    std::string_view prefix;
    bool text;
};

constexpr std::array blobMarkers{BlobMarker{":Memo", true},      BlobMarker{":FmtMemo", true},
                                 BlobMarker{":Blob", false},     BlobMarker{":Bytes", false},
                                 BlobMarker{":VarBytes", false}, BlobMarker{":Graphic", false}};

std::string WithUnderscores(std::string name) {
    std::replace(name.begin(), name.end(), ' ', '_');
    return name;
}

} // namespace

void BindItem(Statement& statement, int index, const TOxelParamItem& item) {
    // Null wins over the type, so a null item of any type binds as NULL.
    if (item.IsNull()) {
        statement.BindNull(index);
        return;
    }
    switch (item.DataType()) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint:
        statement.BindInteger(index, item.AsLargeInt());
        break;
    case ftBoolean:
        statement.BindInteger(index, item.AsBoolean() ? 1 : 0);
        break;
    case ftFloat:
    case ftCurrency:
    case ftBCD:
        statement.BindFloat(index, item.AsFloat());
        break;
    // Dates and times go as text in year-month-day and hour-minute-second order.
    case ftDate:
        statement.BindText(index, FormatDateTime("yyyy-mm-dd", item.AsDate()));
        break;
    case ftTime:
        statement.BindText(index, FormatDateTime("hh:nn:ss", item.AsTime()));
        break;
    case ftDateTime:
        statement.BindText(index, FormatDateTime("yyyy-mm-dd hh:nn:ss", item.AsDateTime()));
        break;
    case ftBlob:
    case ftGraphic:
    case ftTypedBinary:
    case ftBytes:
    case ftVarBytes:
        statement.BindBlob(index, item.StoredValue());
        break;
    // Any other type binds its stored value as text.
    default:
        statement.BindText(index, item.StoredValue());
        break;
    }
}

ParameterItems::ParameterItems(const TOxelParamList& params) {
    for (const auto& item : params) {
        // insert_or_assign lets the last of several items with one name win.
        m_byName.insert_or_assign(":" + item->Name(), item);
        // An item named "Order Notes" is found by the parameter ":MemoOrder_Notes".
        m_byColumn.insert_or_assign(WithUnderscores(item->Name()), item);
    }
}

void ParameterItems::Bind(Statement& statement) const {
    // A parameter that no item names is left unbound.
    for (int index = 1; index <= statement.ParameterCount(); ++index) {
        const std::string name = statement.ParameterName(index);
        if (const auto found = m_byName.find(name); found != m_byName.end()) {
            BindItem(statement, index, *found->second);
            continue;
        }
        for (const BlobMarker& marker : blobMarkers) {
            if (!name.starts_with(marker.prefix)) {
                continue;
            }
            const auto found = m_byColumn.find(name.substr(marker.prefix.size()));
            if (found == m_byColumn.end()) {
                // When a marker's column has no item, the remaining markers still get a try.
                continue;
            }
            const TOxelParamItem& item = *found->second;
            // These bind by the marker rather than by the item's type, so BindItem is not used and
            // null is checked here.
            if (item.IsNull()) {
                statement.BindNull(index);
            } else if (marker.text) {
                statement.BindText(index, item.StoredValue());
            } else {
                statement.BindBlob(index, item.StoredValue());
            }
            break;
        }
    }
}

} // namespace oxel::server
