#pragma once

#include "platform/format_settings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace oxel {

/// ASCII upper case; other bytes unchanged.
std::string UpperCase(std::string_view text);
/// Without the control characters and blanks (bytes up to 0x20) at both ends.
std::string_view Trim(std::string_view text);
/// Equal ignoring ASCII case.
bool SameText(std::string_view left, std::string_view right);
/// The pieces of text between separators (one piece for text without any; empty pieces kept).
std::vector<std::string_view> SplitAt(std::string_view text, char separator);

/// The integer conversion: optional leading blanks and sign, then decimal digits or "$" and
/// hexadecimal digits, nothing after. Hexadecimal wraps to the signed range; decimal must fit.
std::optional<std::int32_t> TryStrToInt(std::string_view text);
std::optional<std::int64_t> TryStrToInt64(std::string_view text);
/// Throws EConvertError "'<text>' is not a valid integer value".
std::int32_t StrToInt(std::string_view text);
std::int64_t StrToInt64(std::string_view text);

/// Blanks around, sign, digits with the settings' decimal separator, optional exponent.
std::optional<double> TryStrToFloat(std::string_view text,
                                    const FormatSettings& settings = DefaultFormatSettings());
/// Throws EConvertError "'<text>' is not a valid floating point value".
double StrToFloat(std::string_view text, const FormatSettings& settings = DefaultFormatSettings());

} // namespace oxel
