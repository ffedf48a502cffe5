/*
 * Converts between TDateTime values, calendar fields, text and timestamps. A value counts days
 * from 30 December 1899: its whole part is the date and its fraction the time of day, and for
 * negative values the fraction's size is the time. Formatting tokenizes a pattern, turns m into
 * minutes by context and expands the short date, long time and "c" formats from FormatSettings
 * recursively. Parsing reads the date numbers in the order the short date format gives them, then
 * an optional time. FloatToStr and FormatFloat print doubles with the settings' separators, not
 * the C locale's.
 */
#include "platform/date_time.h"

#include "platform/exceptions.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <vector>

namespace oxel {
namespace {

constexpr std::int64_t kMsPerDay = 86'400'000;

// Day 0 of the encoding; DayNumber gives 1899-12-31 as 1 and 1900-01-01 as 2.
constexpr std::chrono::sys_days kEpoch{std::chrono::year{1899} / 12 / 30};

constexpr std::int64_t DayNumber(std::chrono::year_month_day date) {
    return (std::chrono::sys_days{date} - kEpoch).count();
}

// Years 1 to 9999 bound the dates that Split and DecodeDate accept.
constexpr std::int64_t kFirstDay = DayNumber(std::chrono::year{1} / 1 / 1);
constexpr std::int64_t kLastDay = DayNumber(std::chrono::year{9999} / 12 / 31);

/// A value split into its calendar day and the rounded milliseconds into that day.
struct DayAndTime {
    std::int64_t day = 0;
    std::int64_t ms = 0;
};

std::optional<DayAndTime> Split(TDateTime value) {
    // NaN and infinities have no calendar day.
    if (!std::isfinite(value)) {
        return std::nullopt;
    }
    const double whole = std::trunc(value);
    if (whole < static_cast<double>(kFirstDay) || whole > static_cast<double>(kLastDay)) {
        return std::nullopt;
    }
    DayAndTime result;
    result.day = static_cast<std::int64_t>(whole);
    // The time is the fraction's absolute value whatever the sign, so a carry from rounding
    // always moves to the next calendar day.
    result.ms = std::llround(std::fabs(value - whole) * static_cast<double>(kMsPerDay));
    // A fraction within half a millisecond of a whole day rounds to 86,400,000 and becomes
    // midnight of the next day number. For example, 5.9999999999 splits as day 6, 0 ms.
    if (result.ms >= kMsPerDay) {
        ++result.day;
        result.ms -= kMsPerDay;
    }
    return result;
}

/// Puts a time of day onto a date, honouring the negative-value convention.
TDateTime Combine(TDateTime date, TDateTime time) {
    // Example: date -1 with time 0.25 gives -1.25, which Split reads back as day -1 at 06:00.
    return date < 0 ? date - time : date + time;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 0x20) : c;
}

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

void AppendNumber(std::string& out, int value, int width) {
    // Pads with zeros up to the width but never cuts: 7 with width 2 is "07", and 2024 with width
    // 2 stays "2024".
    std::string digits = std::to_string(value);
    if (static_cast<int>(digits.size()) < width) {
        out.append(static_cast<std::size_t>(width) - digits.size(), '0');
    }
    out += digits;
}

// ---- Formatting ----

enum class Part {
    Literal,
    Day,
    Month,
    Year,
    ShortMonthName,
    LongMonthName,
    ShortDayName,
    LongDayName,
    Hour,
    Minute,
    Second,
    Millisecond,
    AmPm,
    ShortDate,
    LongTime,
    DateAndTime,
};

struct Token {
    Part part = Part::Literal;
    int width = 0;
    std::string text;   // literal text, or the am text as written
    std::string pmText; // the pm text as written
};

// Counts, up to most, how many letters from pos equal the first one ignoring case, so "Mmm" is a
// run of 3.
std::size_t RunLength(std::string_view format, std::size_t pos, std::size_t most) {
    const char letter = AsciiLower(format[pos]);
    std::size_t length = 0;
    while (length < most && pos + length < format.size() &&
           AsciiLower(format[pos + length]) == letter) {
        ++length;
    }
    return length;
}

// The prefix must be lower case, since only the text is folded; pos must not lie past the end.
bool StartsWithNoCase(std::string_view text, std::size_t pos, std::string_view prefix) {
    if (text.size() - pos < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (AsciiLower(text[pos + i]) != prefix[i]) {
            return false;
        }
    }
    return true;
}

// Adjacent literal characters and quoted parts merge into one token, which IsTransparent then
// judges as a whole.
void AppendLiteral(std::vector<Token>& tokens, std::string_view text) {
    if (tokens.empty() || tokens.back().part != Part::Literal) {
        tokens.push_back(Token{});
    }
    tokens.back().text += text;
}

std::vector<Token> Tokenize(std::string_view format) {
    std::vector<Token> tokens;
    std::size_t i = 0;
    while (i < format.size()) {
        const char c = format[i];
        // Quoted text is copied verbatim. A quote with no closing one runs to the end of the
        // format, and an empty pair adds nothing.
        if (c == '"' || c == '\'') {
            const std::size_t close = format.find(c, i + 1);
            const std::size_t end = close == std::string_view::npos ? format.size() : close;
            AppendLiteral(tokens, format.substr(i + 1, end - i - 1));
            i = end == format.size() ? end : end + 1;
            continue;
        }
        Token token;
        std::size_t length = 1;
        switch (AsciiLower(c)) {
        case 'd':
            // d and dd print the day, ddd and dddd the day names, and ddddd the short date format.
            // A longer run starts a new token after five, so "dddddd" is ddddd followed by d.
            length = RunLength(format, i, 5);
            if (length == 5) {
                token.part = Part::ShortDate;
            } else if (length >= 3) {
                token.part = length == 3 ? Part::ShortDayName : Part::LongDayName;
            } else {
                length = std::min<std::size_t>(length, 2);
                token.part = Part::Day;
            }
            break;
        case 'y':
            // y and yy print two digits, yyy and yyyy four.
            length = RunLength(format, i, 4);
            token.part = Part::Year;
            token.width = length <= 2 ? 2 : 4;
            break;
        case 'm':
            // mmm and mmmm are month names. m and mm fall through to the numeric parts as months,
            // which ResolveMinutes may later turn into minutes.
            length = RunLength(format, i, 4);
            if (length >= 3) {
                token.part = length == 3 ? Part::ShortMonthName : Part::LongMonthName;
                break;
            }
            [[fallthrough]];
        case 'h':
        case 'n':
        case 's': {
            // One letter prints without padding; two letters pad to two digits.
            length = RunLength(format, i, 2);
            const char letter = AsciiLower(c);
            token.part = letter == 'm'   ? Part::Month
                         : letter == 'h' ? Part::Hour
                         : letter == 'n' ? Part::Minute
                                         : Part::Second;
            break;
        }
        case 'z':
            // Only zzz pads milliseconds to three digits; "zz" becomes two unpadded z tokens.
            length = RunLength(format, i, 3) == 3 ? 3 : 1;
            token.part = Part::Millisecond;
            break;
        case 't':
            // A single t, like any letter with no meaning, stays literal text.
            if (RunLength(format, i, 2) == 2) {
                length = 2;
                token.part = Part::LongTime;
            }
            break;
        case 'c':
            token.part = Part::DateAndTime;
            break;
        case 'a':
            // The am and pm texts keep the case written in the format: "AM/PM" prints AM or PM,
            // and "am/pm" prints am or pm. An a that starts neither form is literal.
            if (StartsWithNoCase(format, i, "am/pm")) {
                length = 5;
                token.part = Part::AmPm;
                token.text = format.substr(i, 2);
                token.pmText = format.substr(i + 3, 2);
            } else if (StartsWithNoCase(format, i, "a/p")) {
                length = 3;
                token.part = Part::AmPm;
                token.text = format.substr(i, 1);
                token.pmText = format.substr(i + 2, 1);
            }
            break;
        default:
            break;
        }
        if (token.part == Part::Literal) {
            AppendLiteral(tokens, format.substr(i, 1));
        } else {
            // The year's width is set above; every other part uses its run length.
            if (token.width == 0) {
                token.width = static_cast<int>(length);
            }
            tokens.push_back(std::move(token));
        }
        i += length;
    }
    return tokens;
}

/// Literal text without letters does not separate h from m or m from s.
bool IsTransparent(const Token& token) {
    if (token.part != Part::Literal) {
        return false;
    }
    // Example: ":" and " " are transparent, so in "h:mm" the m follows the hour, but a literal
    // "at" between them blocks it.
    for (const char c : token.text) {
        if (IsLetter(c)) {
            return false;
        }
    }
    return true;
}

/// Turns m/mm into minutes where it follows an hour or precedes a second.
void ResolveMinutes(std::vector<Token>& tokens) {
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i].part != Part::Month) {
            continue;
        }
        std::size_t before = i;
        while (before > 0 && IsTransparent(tokens[before - 1])) {
            --before;
        }
        std::size_t after = i + 1;
        while (after < tokens.size() && IsTransparent(tokens[after])) {
            ++after;
        }
        // In "yyyy-mm-dd hh:mm" the first mm sits between year and day and stays a month, while
        // the second follows hh and becomes minutes. "mm:ss" also gives minutes.
        const bool afterHour = before > 0 && tokens[before - 1].part == Part::Hour;
        const bool beforeSecond = after < tokens.size() && tokens[after].part == Part::Second;
        if (afterHour || beforeSecond) {
            tokens[i].part = Part::Minute;
        }
    }
}

/// Short date, long time and "c" expand to other formats; a format naming itself stops here.
constexpr int kMaxNesting = 3;

void FormatInto(std::string& out, std::string_view format, TDateTime value,
                const FormatSettings& settings, int nesting) {
    if (nesting > kMaxNesting) {
        return;
    }
    std::vector<Token> tokens;
    // An empty format behaves as "c".
    if (format.empty()) {
        tokens.push_back(Token{Part::DateAndTime, 1, {}, {}});
    } else {
        tokens = Tokenize(format);
        ResolveMinutes(tokens);
    }
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int ms = 0;
    // An out-of-range value decodes to date fields of 0 but still has a time. Its date numbers
    // therefore print as zeros and its month and day names are left out.
    DecodeDate(value, year, month, day);
    DecodeTime(value, hour, minute, second, ms);
    bool twelveHour = false;
    // Any am/pm token switches every hour in this format to twelve-hour form; nested formats
    // decide for themselves.
    for (const Token& token : tokens) {
        twelveHour = twelveHour || token.part == Part::AmPm;
    }
    for (const Token& token : tokens) {
        switch (token.part) {
        case Part::Literal:
            out += token.text;
            break;
        case Part::Day:
            AppendNumber(out, day, token.width);
            break;
        case Part::Month:
            AppendNumber(out, month, token.width);
            break;
        case Part::Year:
            // With width 2 only the last two digits print: 2024 gives "24" and 2005 gives "05".
            AppendNumber(out, token.width == 2 ? year % 100 : year, token.width);
            break;
        case Part::ShortMonthName:
        case Part::LongMonthName:
            if (month >= 1 && month <= 12) {
                const auto& names = token.part == Part::ShortMonthName ? settings.ShortMonthNames
                                                                       : settings.LongMonthNames;
                out += names[static_cast<std::size_t>(month - 1)];
            }
            break;
        case Part::ShortDayName:
        case Part::LongDayName:
            // year is 0 only when decoding failed. c_encoding counts Sunday as 0, so the name
            // arrays start with Sunday.
            if (year != 0) {
                const std::chrono::weekday weekday{
                    std::chrono::sys_days{std::chrono::year{year} / month / day}};
                const auto& names = token.part == Part::ShortDayName ? settings.ShortDayNames
                                                                     : settings.LongDayNames;
                out += names[weekday.c_encoding()];
            }
            break;
        case Part::Hour:
            // Maps hour 0 to 12, 13 to 1, and 12 to 12.
            AppendNumber(out, twelveHour ? (hour + 11) % 12 + 1 : hour, token.width);
            break;
        case Part::Minute:
            AppendNumber(out, minute, token.width);
            break;
        case Part::Second:
            AppendNumber(out, second, token.width);
            break;
        case Part::Millisecond:
            AppendNumber(out, ms, token.width);
            break;
        case Part::AmPm:
            // Hours 0 to 11 take the am text, and 12 to 23 the pm text.
            out += hour < 12 ? token.text : token.pmText;
            break;
        case Part::ShortDate:
            // Nesting grows with each expansion, so a short date format that contains ddddd stops
            // after kMaxNesting levels instead of recursing forever.
            FormatInto(out, settings.ShortDateFormat, value, settings, nesting + 1);
            break;
        case Part::LongTime:
            FormatInto(out, settings.LongTimeFormat, value, settings, nesting + 1);
            break;
        case Part::DateAndTime:
            FormatInto(out, settings.ShortDateFormat, value, settings, nesting + 1);
            // Midnight after rounding counts as no time, like the decoded fields show it.
            if (hour != 0 || minute != 0 || second != 0 || ms != 0) {
                out += ' ';
                FormatInto(out, settings.LongTimeFormat, value, settings, nesting + 1);
            }
            break;
        }
    }
}

// ---- Parsing ----

/// Reads 1..`most` digits at `pos`; nullopt when there are none or more.
std::optional<int> ReadNumber(std::string_view text, std::size_t& pos, std::size_t most,
                              std::size_t* digitCount = nullptr) {
    const std::size_t start = pos;
    // All digits are consumed first and the count is checked after, so "12345" fails with a limit
    // of 4 rather than reading "1234".
    while (pos < text.size() && IsDigit(text[pos])) {
        ++pos;
    }
    const std::size_t count = pos - start;
    if (count == 0 || count > most) {
        return std::nullopt;
    }
    if (digitCount != nullptr) {
        *digitCount = count;
    }
    int value = 0;
    // Callers allow at most four digits, so the int cannot overflow.
    std::from_chars(text.data() + start, text.data() + pos, value);
    return value;
}

/// Punctuation between date numbers; ':' is left to times so "10:30:00" is never a date.
bool IsDateSeparator(char c) {
    // Space is below '!', so "2024 01 02" is not a date, while '-', '/' and '.' all separate.
    const bool punctuation = (c >= '!' && c <= '/') || (c >= ':' && c <= '@') ||
                             (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
    return punctuation && c != ':';
}

/// The order of year, month and day in a date format, by the first y, m and d in it.
std::array<char, 3> DateOrder(std::string_view format) {
    std::array<char, 3> order{};
    std::size_t found = 0;
    char quote = 0;
    for (const char c : format) {
        // Letters inside quotes are skipped until the matching quote closes them.
        if (quote != 0) {
            quote = c == quote ? 0 : quote;
            continue;
        }
        if (c == '"' || c == '\'') {
            quote = c;
            continue;
        }
        const char letter = AsciiLower(c);
        // Only the first y, m and d count: "dd/mm/yyyy" gives d, m, y.
        if ((letter == 'y' || letter == 'm' || letter == 'd') && found < 3 &&
            std::find(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(found), letter) ==
                order.begin() + static_cast<std::ptrdiff_t>(found)) {
            order[found++] = letter;
        }
    }
    if (found < 3) {
        // A format lacking any of the three letters falls back to year, month, day.
        return {'y', 'm', 'd'};
    }
    return order;
}

/// Reads a date at the start of `text`, leaving `pos` after it.
std::optional<TDateTime> ReadDate(std::string_view text, std::size_t& pos,
                                  const FormatSettings& settings) {
    const std::array<char, 3> order = DateOrder(settings.ShortDateFormat);
    int year = 0;
    int month = 0;
    int day = 0;
    std::size_t yearDigits = 0;
    for (std::size_t k = 0; k < order.size(); ++k) {
        if (k > 0) {
            // Each gap needs exactly one separator, and the separators need not match: under a
            // y-m-d format, "2024-01/02" is read.
            if (pos >= text.size() || !IsDateSeparator(text[pos])) {
                return std::nullopt;
            }
            ++pos;
        }
        const bool isYear = order[k] == 'y';
        // Years take up to four digits; months and days take up to two.
        const auto number = ReadNumber(text, pos, isYear ? 4 : 2, isYear ? &yearDigits : nullptr);
        if (!number) {
            return std::nullopt;
        }
        (isYear ? year : order[k] == 'm' ? month : day) = *number;
    }
    // One or two year digits make a two-digit year: "49" becomes 2049 and "50" becomes 1950, while
    // "0049" stays year 49.
    if (yearDigits <= 2) {
        year += year < 50 ? 2000 : 1900;
    }
    // TryEncodeDate rejects impossible days such as 31 April.
    return TryEncodeDate(year, month, day);
}

/// Reads a whole time text: h:n[:s[.zzz]] and an optional AM or PM.
std::optional<TDateTime> ReadTime(std::string_view text) {
    std::size_t pos = 0;
    const auto hour = ReadNumber(text, pos, 2);
    // Hour and minute are both required, so a lone "10" is no time.
    if (!hour || pos >= text.size() || text[pos] != ':') {
        return std::nullopt;
    }
    ++pos;
    const auto minute = ReadNumber(text, pos, 2);
    if (!minute) {
        return std::nullopt;
    }
    int second = 0;
    int ms = 0;
    if (pos < text.size() && text[pos] == ':') {
        ++pos;
        const auto seconds = ReadNumber(text, pos, 2);
        if (!seconds) {
            return std::nullopt;
        }
        second = *seconds;
        // A fraction is read only after seconds, so "10:30.5" fails.
        if (pos < text.size() && text[pos] == '.') {
            ++pos;
            std::size_t digits = 0;
            const auto fraction = ReadNumber(text, pos, 3, &digits);
            if (!fraction) {
                return std::nullopt;
            }
            // A decimal fraction of a second: ".5" is 500 ms.
            ms = *fraction * (digits == 1 ? 100 : digits == 2 ? 10 : 1);
        }
    }
    int hours = *hour;
    while (pos < text.size() && IsBlank(text[pos])) {
        ++pos;
    }
    if (pos < text.size()) {
        const bool am = StartsWithNoCase(text, pos, "am");
        const bool pm = StartsWithNoCase(text, pos, "pm");
        // The suffix must end the text and needs an hour from 1 to 12, so "13:00 pm" and "10:00
        // amx" fail.
        if ((!am && !pm) || pos + 2 != text.size() || hours < 1 || hours > 12) {
            return std::nullopt;
        }
        // "12:30 am" becomes 0:30, "12:30 pm" stays 12:30, and "1:00 pm" becomes 13:00.
        hours = hours % 12 + (pm ? 12 : 0);
    }
    // Hours above 23 and minutes or seconds above 59 fail here.
    return TryEncodeTime(hours, *minute, second, ms);
}

} // namespace

std::optional<TDateTime> TryEncodeDate(int year, int month, int day) {
    // Range-check before building chrono values: they are unspecified outside their ranges.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31) {
        return std::nullopt;
    }
    const std::chrono::year_month_day date{std::chrono::year{year},
                                           std::chrono::month{static_cast<unsigned>(month)},
                                           std::chrono::day{static_cast<unsigned>(day)}};
    // ok() rejects days past the month's end, such as 29 February 2023, while 29 February 2024
    // passes.
    if (!date.ok()) {
        return std::nullopt;
    }
    return static_cast<TDateTime>(DayNumber(date));
}

TDateTime EncodeDate(int year, int month, int day) {
    const auto value = TryEncodeDate(year, month, day);
    if (!value) {
        throw EConvertError("Invalid argument to date encode");
    }
    return *value;
}

std::optional<TDateTime> TryEncodeTime(int hour, int minute, int second, int millisecond) {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
        millisecond < 0 || millisecond > 999) {
        return std::nullopt;
    }
    // Example: 12:00:00.000 is 43,200,000 ms, half a day, so 0.5; every result is at least 0 and
    // below 1.
    const std::int64_t ms = ((hour * 60LL + minute) * 60 + second) * 1000 + millisecond;
    return static_cast<double>(ms) / static_cast<double>(kMsPerDay);
}

TDateTime EncodeTime(int hour, int minute, int second, int millisecond) {
    const auto value = TryEncodeTime(hour, minute, second, millisecond);
    if (!value) {
        throw EConvertError("Invalid argument to time encode");
    }
    return *value;
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
    // All three fields stay zero when the value is not finite or lies outside years 1 to 9999.
    year = month = day = 0;
    const auto split = Split(value);
    if (!split) {
        return;
    }
    const std::chrono::year_month_day date{kEpoch + std::chrono::days{split->day}};
    year = static_cast<int>(date.year());
    month = static_cast<int>(static_cast<unsigned>(date.month()));
    day = static_cast<int>(static_cast<unsigned>(date.day()));
}

void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& millisecond) {
    hour = minute = second = millisecond = 0;
    if (!std::isfinite(value)) {
        return;
    }
    // Only the fraction matters, so values outside the date range still have a time.
    const double fraction = std::fabs(value - std::trunc(value));
    // The modulo turns a fraction that rounds up to a whole day into 00:00:00.000. Split moves the
    // day on in the same case, so DecodeDate and DecodeTime agree.
    const std::int64_t ms = std::llround(fraction * static_cast<double>(kMsPerDay)) % kMsPerDay;
    // Example: 0.75 gives 64,800,000 ms, which is 18:00:00.000, and -1.25 gives 06:00.
    hour = static_cast<int>(ms / 3'600'000);
    minute = static_cast<int>(ms / 60'000 % 60);
    second = static_cast<int>(ms / 1000 % 60);
    millisecond = static_cast<int>(ms % 1000);
}

TDateTime Now() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // The clock's sub-second part, 0 to 999, becomes the milliseconds; localtime_r gives the rest
    // in local time.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch() %
                                                                          std::chrono::seconds{1})
                        .count();
    std::tm local{};
    localtime_r(&seconds, &local);
    // A leap second reads as 60; the encoding stops at 59.
    const int second = std::min(local.tm_sec, 59);
    return Combine(EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday),
                   EncodeTime(local.tm_hour, local.tm_min, second, static_cast<int>(ms)));
}

TDateTime Date() {
    // Today at local midnight, with no fraction.
    const std::time_t seconds = std::time(nullptr);
    std::tm local{};
    localtime_r(&seconds, &local);
    return EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

std::string FormatDateTime(std::string_view format, TDateTime value,
                           const FormatSettings& settings) {
    std::string out;
    FormatInto(out, format, value, settings, 0);
    return out;
}

std::string DateToStr(TDateTime value, const FormatSettings& settings) {
    return FormatDateTime(settings.ShortDateFormat, value, settings);
}

std::string TimeToStr(TDateTime value, const FormatSettings& settings) {
    return FormatDateTime(settings.LongTimeFormat, value, settings);
}

std::optional<TDateTime> TryStrToDate(std::string_view text, const FormatSettings& settings) {
    const std::string_view trimmed = TrimBlanks(text);
    std::size_t pos = 0;
    const auto date = ReadDate(trimmed, pos, settings);
    // Nothing but blanks may follow the date: under a y-m-d format, "2024-01-02T10:00" fails.
    if (!date || pos != trimmed.size()) {
        return std::nullopt;
    }
    return date;
}

std::optional<TDateTime> TryStrToTime(std::string_view text, const FormatSettings& /*settings*/) {
    // The settings go unused: times are read as h:n, optional :s and .z, and an optional AM or PM.
    return ReadTime(TrimBlanks(text));
}

std::optional<TDateTime> TryStrToDateTime(std::string_view text, const FormatSettings& settings) {
    const std::string_view trimmed = TrimBlanks(text);
    std::size_t pos = 0;
    const auto date = ReadDate(trimmed, pos, settings);
    if (!date) {
        // Text that does not start with a date is tried as a time alone, which gives a value below
        // 1.
        return ReadTime(trimmed);
    }
    if (pos == trimmed.size()) {
        return date;
    }
    // Date and time must be parted by a blank; any further blanks are trimmed before the time is
    // read.
    if (!IsBlank(trimmed[pos])) {
        return std::nullopt;
    }
    const auto time = ReadTime(TrimBlanks(trimmed.substr(pos)));
    if (!time) {
        return std::nullopt;
    }
    // Combine keeps the time as the fraction's size for dates before 1899-12-30.
    return Combine(*date, *time);
}

TDateTime StrToDate(std::string_view text, const FormatSettings& settings) {
    const auto value = TryStrToDate(text, settings);
    if (!value) {
        throw EConvertError("'" + std::string(text) + "' is not a valid date");
    }
    return *value;
}

TDateTime StrToTime(std::string_view text, const FormatSettings& settings) {
    const auto value = TryStrToTime(text, settings);
    if (!value) {
        throw EConvertError("'" + std::string(text) + "' is not a valid time");
    }
    return *value;
}

TDateTime StrToDateTime(std::string_view text, const FormatSettings& settings) {
    const auto value = TryStrToDateTime(text, settings);
    if (!value) {
        throw EConvertError("'" + std::string(text) + "' is not a valid date and time");
    }
    return *value;
}

std::string FloatToStr(double value, const FormatSettings& settings) {
    if (std::isnan(value)) {
        return "NAN";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-INF" : "INF";
    }
    if (value == 0) {
        return "0"; // also for -0.0
    }
    // to_chars, not snprintf: the C locale of a Qt program may change the decimal point.
    // Scientific with 14 decimals rounds to 15 significant digits and gives the exponent.
    char buffer[40];
    const auto result = std::to_chars(std::begin(buffer), std::end(buffer), value,
                                      std::chars_format::scientific, 14);
    std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    std::string out;
    if (text.front() == '-') {
        out += '-';
        text.remove_prefix(1);
    }
    const std::size_t e = text.find('e');
    std::string digits(1, text[0]);
    digits += text.substr(2, e - 2);
    // Trailing zeros are dropped: 1234.5 gives "1.23450000000000e+03", so digits "12345" and
    // exponent 3.
    while (digits.size() > 1 && digits.back() == '0') {
        digits.pop_back();
    }
    std::string_view exponentText = text.substr(e + 1);
    if (exponentText.front() == '+') {
        exponentText.remove_prefix(1);
    }
    int exponent = 0;
    std::from_chars(exponentText.data(), exponentText.data() + exponentText.size(), exponent);

    // Exponents below -4, or 15 and above, print as mantissa and E: 0.00001 is "1E-5" and 1e15 is
    // "1E15", while 0.0001 stays "0.0001".
    if (exponent < -4 || exponent >= 15) {
        out += digits[0];
        if (digits.size() > 1) {
            out += settings.DecimalSeparator;
            out += digits.substr(1);
        }
        out += 'E';
        out += std::to_string(exponent);
    } else if (exponent < 0) {
        out += '0';
        out += settings.DecimalSeparator;
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
    } else {
        // Example: digits "12345" with exponent 3 print "1234", then the separator and "5"; digits
        // "12" with exponent 3 are padded to "1200".
        const std::size_t integerDigits = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= integerDigits) {
            out += digits;
            out.append(integerDigits - digits.size(), '0');
        } else {
            out += digits.substr(0, integerDigits);
            out += settings.DecimalSeparator;
            out += digits.substr(integerDigits);
        }
    }
    return out;
}

TTimeStamp DateTimeToTimeStamp(TDateTime value) {
    // Values no calendar holds (garbage from a record, infinities) become day 0, not a
    // conversion with undefined result.
    if (!std::isfinite(value) || std::fabs(value) > 1e8) {
        return {};
    }
    // The time of day is the fraction's size whatever the sign, as everywhere else.
    const double whole = std::trunc(value);
    std::int64_t milliseconds = std::llround(std::fabs(value - whole) * MSecsPerDay);
    // DateDelta moves day numbers between the two encodings; TimeStampToDateTime subtracts it
    // again.
    std::int64_t day = static_cast<std::int64_t>(whole) + DateDelta;
    if (milliseconds >= static_cast<std::int64_t>(MSecsPerDay)) {
        milliseconds -= static_cast<std::int64_t>(MSecsPerDay);
        day += value < 0 ? -1 : 1;
    }
    return {static_cast<std::int32_t>(milliseconds), static_cast<std::int32_t>(day)};
}

TDateTime TimeStampToDateTime(const TTimeStamp& stamp) {
    const double day = static_cast<double>(stamp.Date) - DateDelta;
    const double time = stamp.Time / MSecsPerDay;
    // Negative days subtract the time, matching Combine.
    return day < 0 ? day - time : day + time;
}

double TimeStampToMSecs(const TTimeStamp& stamp) {
    return static_cast<double>(stamp.Date) * MSecsPerDay + stamp.Time;
}

TTimeStamp MSecsToTimeStamp(double milliseconds) {
    // floor rounds down, so -1 ms becomes day -1 with a time just under one day, never a negative
    // time.
    const double days = std::floor(milliseconds / MSecsPerDay);
    // Day counts beyond 1e8 in either direction, and NaN or infinities, give a zero timestamp.
    if (!std::isfinite(days) || std::fabs(days) > 1e8) {
        return {};
    }
    return {static_cast<std::int32_t>(milliseconds - days * MSecsPerDay),
            static_cast<std::int32_t>(days)};
}

std::string FormatFloat(std::string_view pattern, double value, const FormatSettings& settings) {
    if (std::isnan(value) || std::isinf(value)) {
        return FloatToStr(value, settings);
    }
    const auto isPlaceholder = [](char c) {
        return c == '#' || c == '0';
    };
    // The number section starts at the first '#', '0' or '.' and runs over those characters and
    // ','. Text before and after it is copied unchanged, and a pattern with no section comes back
    // as given.
    const std::size_t first = pattern.find_first_of("#0.");
    if (first == std::string_view::npos) {
        return std::string(pattern);
    }
    std::size_t last = first;
    for (std::size_t i = first; i < pattern.size(); ++i) {
        if (isPlaceholder(pattern[i]) || pattern[i] == '.' || pattern[i] == ',') {
            last = i;
        } else {
            break;
        }
    }
    const std::string_view number = pattern.substr(first, last - first + 1);
    const std::size_t point = number.find('.');
    const std::string_view integerPart = number.substr(0, point);
    const std::string_view fractionPart =
        point == std::string_view::npos ? std::string_view() : number.substr(point + 1);
    const auto count = [](std::string_view text, char c) {
        return static_cast<int>(std::count(text.begin(), text.end(), c));
    };
    // '0' places are digits always printed and '#' places optional ones. For example, "#,##0.0#"
    // needs one integer and one fraction digit, allows two fraction digits, and groups thousands.
    const int minInteger = count(integerPart, '0');
    const int minFraction = count(fractionPart, '0');
    const int maxFraction = minFraction + count(fractionPart, '#');
    const bool grouped = integerPart.find(',') != std::string_view::npos;

    // The shortest digits that read back as value, and the power of ten of the first.
    char buffer[40];
    // Without a precision, to_chars gives the shortest digits that read back as the same double,
    // so 0.1 gives "1e-01".
    const auto result = std::to_chars(std::begin(buffer), std::end(buffer), std::fabs(value),
                                      std::chars_format::scientific);
    const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    const std::size_t e = text.find('e');
    std::string digits(1, text[0]);
    if (e > 1) {
        digits += text.substr(2, e - 2);
    }
    int exponent = 0;
    std::string_view exponentText = text.substr(e + 1);
    if (exponentText.front() == '+') {
        exponentText.remove_prefix(1);
    }
    std::from_chars(exponentText.data(), exponentText.data() + exponentText.size(), exponent);
    // Zero has no significant digits, so "#" prints nothing for it and "0.00" prints "0.00".
    if (value == 0) {
        digits.clear();
        exponent = 0;
    }
    const int digitCount = static_cast<int>(digits.size());
    // The fraction digits the value needs: digits "15" with exponent 0 (1.5) need 1, and digits
    // "5" with exponent -2 (0.05) need 2.
    const int fractionNeeded = std::max(0, digitCount - 1 - exponent);

    std::string out(pattern.substr(0, first));
    // The minus goes after the prefix; negative zero prints no sign.
    if (std::signbit(value) && value != 0) {
        out += '-';
    }
    // Digits are never rounded to fit the pattern. When the value needs more fraction digits than
    // the pattern allows, or its exponent is 18 or more, it prints as mantissa and exponent, so
    // "0.0" with 1.25 gives "1.25E0".
    if (exponent >= 18 || fractionNeeded > maxFraction) {
        out += digits[0];
        if (digitCount > 1) {
            out += settings.DecimalSeparator;
            out += digits.substr(1);
        }
        out += 'E';
        out += std::to_string(exponent);
    } else {
        std::string integerDigits;
        std::string fractionDigits;
        if (exponent >= 0 && !digits.empty()) {
            const auto integerCount = static_cast<std::size_t>(exponent) + 1;
            integerDigits = digits.substr(0, std::min(integerCount, digits.size()));
            integerDigits.append(integerCount - integerDigits.size(), '0');
            fractionDigits = digits.size() > integerCount ? digits.substr(integerCount) : "";
        } else if (!digits.empty()) {
            // For 0.05, digits "5" and exponent -2 put one zero in front, giving "05".
            fractionDigits.assign(static_cast<std::size_t>(-exponent - 1), '0');
            fractionDigits += digits;
        }
        if (static_cast<int>(integerDigits.size()) < minInteger) {
            integerDigits.insert(0, static_cast<std::size_t>(minInteger) - integerDigits.size(),
                                 '0');
        }
        if (static_cast<int>(fractionDigits.size()) < minFraction) {
            fractionDigits.append(static_cast<std::size_t>(minFraction) - fractionDigits.size(),
                                  '0');
        }
        if (grouped) {
            // Inserts a separator every three digits from the right, so "1234567" becomes
            // "1,234,567".
            for (std::size_t i = integerDigits.size(); i > 3; i -= 3) {
                integerDigits.insert(i - 3, 1, settings.ThousandSeparator);
            }
        }
        out += integerDigits;
        if (!fractionDigits.empty()) {
            out += settings.DecimalSeparator;
            out += fractionDigits;
        }
    }
    out += pattern.substr(last + 1);
    return out;
}

} // namespace oxel
