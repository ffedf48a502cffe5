#pragma once

// The compact type codes that lists built for small devices use.

#include "platform/field_type.h"

#include <string_view>

namespace oxel {

class TOxelParamItem;

/// 1, 2 ftSmallint; 3 ftInteger; 4 ftBoolean; 5, 6 ftFloat; 7 ftDate; 8 ftTime; 9 ftDateTime;
/// 10 ftString; 11 ftBlob; anything else ftUnknown. Only the low 7 bits count.
TFieldType CompactTypeToFieldType(int compactType);

/// Stores a compact binary value into item by the item's type:
/// | type        | bytes                                  | stored with       |
/// |-------------|----------------------------------------|-------------------|
/// | ftString    | text up to the first 00                | SetAsString       |
/// | ftSmallint, ftInteger | 4-byte signed                | SetAsInteger      |
/// | ftBoolean   | 1 byte, non-zero is True               | SetAsBoolean      |
/// | ftFloat     | 8-byte double                          | SetAsFloat        |
/// | ftDate      | 4-byte day number                      | SetAsDate         |
/// | ftTime      | 4-byte milliseconds                    | SetAsTime         |
/// | ftDateTime  | 4-byte day number, 4-byte milliseconds | SetAsDateTime     |
/// | ftBlob      | all bytes                              | SetAsBlob         |
/// | ftUnknown   | all bytes                              | SetAsText         |
/// Bytes missing at the end read as zero.
void ReadCompactValue(TOxelParamItem& item, std::string_view bytes);

} // namespace oxel
