#pragma once

#include "platform/format_settings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace oxel {

/// Days since 1899-12-30; the time of day is the fraction.
/// Before 1899-12-30 the value is negative: the integer part names the day and the time is the
/// absolute value of the fraction, so -1.25 is 1899-12-29 06:00.
using TDateTime = double;

/// The date as a day number; nullopt outside years 1..9999 or for days the month lacks.
std::optional<TDateTime> TryEncodeDate(int year, int month, int day);
/// Throws EConvertError "Invalid argument to date encode".
TDateTime EncodeDate(int year, int month, int day);
/// The time as a fraction of a day; nullopt unless 0..23, 0..59, 0..59, 0..999.
std::optional<TDateTime> TryEncodeTime(int hour, int minute, int second, int millisecond);
/// Throws EConvertError "Invalid argument to time encode".
TDateTime EncodeTime(int hour, int minute, int second, int millisecond);
/// The calendar date, after rounding to the millisecond; all zero for NaN, infinities and
/// values outside years 1..9999.
void DecodeDate(TDateTime value, int& year, int& month, int& day);
/// The time of day rounded to the millisecond; all zero for NaN and infinities.
void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& millisecond);

/// The local date and time.
TDateTime Now();
/// Today's local date, fraction 0.
TDateTime Date();

/// The value laid out by `format`: d dd m mm yy yyyy h hh n nn s ss z zzz am/pm a/p c ddddd tt,
/// quoted text verbatim, other characters copied. m/mm after h or before s is minutes.
std::string FormatDateTime(std::string_view format, TDateTime value,
                           const FormatSettings& settings = DefaultFormatSettings());
/// The date in the settings' ShortDateFormat.
std::string DateToStr(TDateTime value, const FormatSettings& settings = DefaultFormatSettings());
/// The time in the settings' LongTimeFormat.
std::string TimeToStr(TDateTime value, const FormatSettings& settings = DefaultFormatSettings());

/// Three numbers in ShortDateFormat's y/m/d order with one punctuation mark between each;
/// two-digit years 00..49 are 2000s, 50..99 1900s; blanks around allowed.
std::optional<TDateTime> TryStrToDate(std::string_view text,
                                      const FormatSettings& settings = DefaultFormatSettings());
/// h:n[:s[.zzz]] with an optional AM or PM after it; blanks around allowed.
std::optional<TDateTime> TryStrToTime(std::string_view text,
                                      const FormatSettings& settings = DefaultFormatSettings());
/// A date, optionally followed by blanks and a time; a time alone gives that time on day 0.
std::optional<TDateTime> TryStrToDateTime(std::string_view text,
                                          const FormatSettings& settings = DefaultFormatSettings());
/// Throws EConvertError "'<text>' is not a valid date".
TDateTime StrToDate(std::string_view text,
                    const FormatSettings& settings = DefaultFormatSettings());
/// Throws EConvertError "'<text>' is not a valid time".
TDateTime StrToTime(std::string_view text,
                    const FormatSettings& settings = DefaultFormatSettings());
/// Throws EConvertError "'<text>' is not a valid date and time".
TDateTime StrToDateTime(std::string_view text,
                        const FormatSettings& settings = DefaultFormatSettings());

/// A date-time split the way records store it: days since 0001-01-01 counted from 1 (so
/// 1899-12-30 is day 693594) and milliseconds since midnight.
struct TTimeStamp {
    std::int32_t Time = 0;
    std::int32_t Date = 0;
};
inline constexpr std::int32_t DateDelta = 693594;
inline constexpr double MSecsPerDay = 86400000.0;

TTimeStamp DateTimeToTimeStamp(TDateTime value);
TDateTime TimeStampToDateTime(const TTimeStamp& stamp);
/// The record form of a date-time: day number x 86400000 + milliseconds.
double TimeStampToMSecs(const TTimeStamp& stamp);
TTimeStamp MSecsToTimeStamp(double milliseconds);

/// General float text: up to 15 significant digits, settings' decimal separator; "1E15" and
/// "1.5E-7" past 15 integer digits or below 1E-4; "NAN", "INF", "-INF".
std::string FloatToStr(double value, const FormatSettings& settings = DefaultFormatSettings());

/// The value laid out by a digit pattern: "0" a digit always written, "#" a digit written
/// when needed, one "." for the settings' decimal separator, "," anywhere before it for
/// thousands groups; text around the digits is copied. Digits are the shortest that read
/// back as the same double; when the pattern holds fewer fraction places than they need, or
/// the value reaches 1E18, it is written "d.dddE<exponent>" instead ("1E308", "5E-324"), so
/// the text always reads back exactly. "#" before the point writes nothing for a zero
/// integer part (".5"). "NAN", "INF", "-INF" as FloatToStr.
std::string FormatFloat(std::string_view pattern, double value,
                        const FormatSettings& settings = DefaultFormatSettings());

} // namespace oxel
