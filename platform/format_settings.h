#pragma once

#include <string>

namespace oxel {

/// How numbers and dates read and print as text.
struct FormatSettings {
    char DecimalSeparator = '.';
    std::string ShortDateFormat = "yyyy-mm-dd";
    std::string LongTimeFormat = "hh:nn:ss";
};

/// The process-wide settings; fixed defaults, switched only by tests and start-up code.
FormatSettings& DefaultFormatSettings();

} // namespace oxel
