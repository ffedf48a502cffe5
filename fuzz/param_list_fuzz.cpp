// Outside text read as a param list in one of the serialised forms, then every item read back.
// Byte 0 picks the form (byte % 7); the rest is the text. The standard form must survive being
// saved and read again unchanged.

#include "encoding/param_list.h"
#include "platform/exceptions.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void ReadEveryItem(const oxel::TOxelParamList& list) {
    for (const auto& item : list) {
        item->AsString();
        item->AsInteger();
        item->AsFloat();
        // Value() only formats what is stored and never throws, so nothing is caught here.
        item->Value();
    }
    list.SaveToString(false);
}

/// What the standard form carries; an item's Size is not part of it.
bool SameItems(const oxel::TOxelParamList& a, const oxel::TOxelParamList& b) {
    if (a.Count() != b.Count()) {
        return false;
    }
    for (int i = 0; i < a.Count(); ++i) {
        const oxel::TOxelParamItem& x = a[i];
        const oxel::TOxelParamItem& y = b[i];
        if (x.Name() != y.Name() || x.DataType() != y.DataType() ||
            x.ParamType() != y.ParamType() || x.IsNull() != y.IsNull() ||
            x.StoredValue() != y.StoredValue()) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const int format = data[0] % 7;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    try {
        const auto list = oxel::TOxelParamList::CreateFromString(text, format);
        ReadEveryItem(*list);
        if (format == oxel::plfStandard) {
            const auto again = oxel::TOxelParamList::CreateFromString(list->SaveToString(false),
                                                                      oxel::plfStandard);
            if (!SameItems(*list, *again)) {
                std::abort();
            }
        }
    } catch (const oxel::EConvertError&) {
        // The compact text form refuses header numbers that are not integers.
    } catch (const oxel::EOxelParamException&) {
        // A value that does not convert to its item's type.
    }
    return 0;
}
