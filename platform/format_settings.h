#pragma once

#include <array>
#include <string>

namespace oxel {

/// How numbers and dates read and print as text.
struct FormatSettings {
    char DecimalSeparator = '.';
    std::string ShortDateFormat = "yyyy-mm-dd";
    std::string LongTimeFormat = "hh:nn:ss";
    /// Between groups of three integer digits where a float pattern asks for them.
    char ThousandSeparator = ',';
    /// Names for the date patterns mmm, mmmm, ddd and dddd; days start on Sunday.
    std::array<std::string, 12> ShortMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::array<std::string, 12> LongMonthNames = {"January",   "February", "March",    "April",
                                                  "May",       "June",     "July",     "August",
                                                  "September", "October",  "November", "December"};
    std::array<std::string, 7> ShortDayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    std::array<std::string, 7> LongDayNames = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                               "Thursday", "Friday", "Saturday"};
};

/// The process-wide settings; fixed defaults, switched only by tests and start-up code.
FormatSettings& DefaultFormatSettings();

} // namespace oxel
