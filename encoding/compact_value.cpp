/*
 * Turns compact type codes into field types and stores raw value bytes into a parameter item
 * according to the item's data type. Strings stop at the first NUL byte. Booleans test the first
 * byte. Floats read up to 8 bytes, zero-padded. Time values divide an integer by the milliseconds
 * in a day.
 */
#include "encoding/compact_value.h"

#include "encoding/param_list.h"
#include "encoding/string_utils.h"

#include <algorithm>

namespace oxel {
namespace {

constexpr double millisecondsPerDay = 86400000.0;

/// The first 8 bytes as a double, zero-padded.
double DoubleAt(std::string_view bytes) {
    // Short input is padded with zero bytes to 8, so an empty view becomes 8 zero bytes.
    std::string eight(bytes.substr(0, 8));
    eight.resize(8, '\0');
    return BytesToFloat(eight);
}

} // namespace

TFieldType CompactTypeToFieldType(int compactType) {
    // The top bit is ignored: 0x83 and 0x03 both map to ftInteger.
    switch (compactType & 0x7F) {
    case 1:
    case 2:
        return ftSmallint;
    case 3:
        return ftInteger;
    case 4:
        return ftBoolean;
    case 5:
    case 6:
        return ftFloat;
    case 7:
        return ftDate;
    case 8:
        return ftTime;
    case 9:
        return ftDateTime;
    case 10:
        return ftString;
    case 11:
        return ftBlob;
    default:
        return ftUnknown;
    }
}

void ReadCompactValue(TOxelParamItem& item, std::string_view bytes) {
    switch (item.DataType()) {
    case ftString:
        // find returns npos when there is no NUL, and the min then keeps the whole view.
        item.SetAsString(bytes.substr(0, std::min(bytes.find('\0'), bytes.size())));
        break;
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint:
        item.SetAsInteger(BytesToInt(bytes, 1));
        break;
    case ftBoolean:
        item.SetAsBoolean(!bytes.empty() && bytes[0] != '\0');
        break;
    case ftFloat:
        item.SetAsFloat(DoubleAt(bytes));
        break;
    case ftDate:
        item.SetAsDate(BytesToInt(bytes, 1));
        break;
    case ftTime:
        // Dividing by 86,400,000 turns an integer of 43,200,000 into 0.5 of a day.
        item.SetAsTime(BytesToInt(bytes, 1) / millisecondsPerDay);
        break;
    case ftDateTime:
        // Day and time come from separate integers, read at offsets 1 and 5.
        item.SetAsDateTime(BytesToInt(bytes, 1) + BytesToInt(bytes, 5) / millisecondsPerDay);
        break;
    case ftBlob:
        item.SetAsBlob(bytes);
        break;
    case ftUnknown:
        item.SetAsText(bytes);
        break;
    default:
        break;
    }
}

} // namespace oxel
