/*
 * Checks the serial date-time functions. A value counts days from 1899-12-30, and its fraction is
 * the time of day. The tests cover encoding and decoding dates and times and their exact round
 * trips over the whole range from year 1 to 9999. They also cover formatting with specifiers and
 * with the settings' short date and long time formats, parsing dates, times and both together in
 * the settings' field order, and printing floats. Two local helpers turn decoded fields into
 * structs or fixed text so that each case compares in one expectation.
 */
#include "platform/date_time.h"
#include "platform/exceptions.h"
#include "tests/support/error_text.h"

#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <string>

namespace oxel {
namespace {

struct Ymd {
    int year;
    int month;
    int day;
};

// Collects DecodeDate's three out-parameters into one struct for field-by-field comparison.
Ymd DecodeYmd(TDateTime value) {
    Ymd result{};
    DecodeDate(value, result.year, result.month, result.day);
    return result;
}

// Every field starts at 0 before decoding, and the NaN and past-9999 rows expect zeros in the text
// for the parts that have no value.
std::string DecodedText(TDateTime value) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
    DecodeDate(value, year, month, day);
    DecodeTime(value, hour, minute, second, ms);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", year, month, day, hour,
                  minute, second, ms);
    return text;
}

// Day 0 is 1899-12-30, so 1900-01-01 is 2 (12-31 is 1). The year 1900 has no February 29, so March
// 1 (61) follows February 28 (60) directly. Dates before the epoch count down from -1.
TEST(EncodeDate, GivesDaysSinceTheEpochAndDecodesBack) {
    const struct {
        Ymd date;
        double serial;
    } cases[] = {
        {{1899, 12, 30}, 0},    {{1899, 12, 29}, -1},    {{1900, 1, 1}, 2},
        {{1900, 2, 28}, 60},    {{1900, 3, 1}, 61},      {{2000, 2, 29}, 36585},
        {{2024, 2, 29}, 45351}, {{2026, 12, 16}, 46372}, {{9999, 12, 31}, 2958465},
        {{1, 1, 1}, -693593},
    };
    for (const auto& c : cases) {
        const std::string name = std::to_string(c.date.year) + "-" + std::to_string(c.date.month) +
                                 "-" + std::to_string(c.date.day);
        EXPECT_EQ(EncodeDate(c.date.year, c.date.month, c.date.day), c.serial) << name;
        const Ymd back = DecodeYmd(c.serial);
        EXPECT_EQ(back.year, c.date.year) << name;
        EXPECT_EQ(back.month, c.date.month) << name;
        EXPECT_EQ(back.day, c.date.day) << name;
    }
}

// Walks all 3,652,059 serials from 0001-01-01 (-693593) to 9999-12-31 (2958465). ASSERT_EQ stops
// at the first mismatch instead of reporting millions of failures.
TEST(EncodeDate, DecodeInvertsItOnEveryDayOfTheRange) {
    const int first = static_cast<int>(EncodeDate(1, 1, 1));
    const int last = static_cast<int>(EncodeDate(9999, 12, 31));
    for (int serial = first; serial <= last; ++serial) {
        const Ymd date = DecodeYmd(serial);
        const auto again = TryEncodeDate(date.year, date.month, date.day);
        ASSERT_EQ(again, std::optional<TDateTime>(serial)) << "day " << serial;
    }
}

// These cover February 29 in 2026 and in 1900 (a century year not divisible by 400), months and
// days outside their ranges, and years 0, 10000 and -1 outside 1..9999. Each is refused, not
// rolled over into a valid date.
TEST(EncodeDate, RejectsDaysOutsideTheCalendar) {
    const Ymd invalid[] = {
        {2026, 2, 29}, {1900, 2, 29}, {2026, 4, 31}, {2026, 13, 1}, {2026, 0, 1},
        {2026, 1, 0},  {2026, 1, 32}, {0, 12, 31},   {10000, 1, 1}, {-1, 1, 1},
    };
    for (const auto& c : invalid) {
        EXPECT_EQ(TryEncodeDate(c.year, c.month, c.day), std::nullopt)
            << c.year << "-" << c.month << "-" << c.day;
    }
    EXPECT_EQ(test::ErrorText<EConvertError>([] { EncodeDate(2026, 2, 30); }),
              "Invalid argument to date encode");
}

// A time is milliseconds divided by 86,400,000, so 23:59:59.999 is 86,399,999 ms. Each field is
// checked against its own range, so 60 minutes is refused and not carried into the hour.
TEST(EncodeTime, ChecksEachFieldAndIsAFractionOfADay) {
    EXPECT_EQ(EncodeTime(0, 0, 0, 0), 0.0);
    EXPECT_EQ(EncodeTime(12, 0, 0, 0), 0.5);
    EXPECT_EQ(EncodeTime(6, 0, 0, 0), 0.25);
    EXPECT_DOUBLE_EQ(EncodeTime(23, 59, 59, 999), 86'399'999.0 / 86'400'000.0);
    const int invalid[][4] = {{24, 0, 0, 0},   {0, 60, 0, 0}, {0, 0, 60, 0},
                              {0, 0, 0, 1000}, {-1, 0, 0, 0}, {0, 0, 0, -1}};
    for (const auto& t : invalid) {
        EXPECT_EQ(TryEncodeTime(t[0], t[1], t[2], t[3]), std::nullopt)
            << t[0] << ":" << t[1] << ":" << t[2] << "." << t[3];
    }
    EXPECT_EQ(test::ErrorText<EConvertError>([] { EncodeTime(25, 0, 0, 0); }),
              "Invalid argument to time encode");
}

// For a negative value, the integer part taken toward zero gives the day and the size of the
// fraction gives the time: -1.25 is day -1 (1899-12-29) plus 0.25 of a day, which is 06:00. Times
// round to the nearest millisecond, so 86,399,999.4 ms stays at .999, while the two rows with
// eleven nines round to a whole day and move the date.
TEST(DecodeTime, RoundsToTheMillisecondOnBothSidesOfTheEpoch) {
    const struct {
        TDateTime value;
        const char* decoded;
    } cases[] = {
        {-1.25, "1899-12-29 06:00:00.000"},
        {-0.5, "1899-12-30 12:00:00.000"},
        {0.99999999999, "1899-12-31 00:00:00.000"},
        {-1.99999999999, "1899-12-30 00:00:00.000"},
        {46372.0 + 86'399'999.4 / 86'400'000.0, "2026-12-16 23:59:59.999"},
        {2958465.5, "9999-12-31 12:00:00.000"},
        {std::numeric_limits<double>::quiet_NaN(), "0000-00-00 00:00:00.000"},
        {2958466.5, "0000-00-00 12:00:00.000"}, // past 9999: no date, still a time
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DecodedText(c.value), c.decoded) << c.value;
    }
}

TEST(DecodeTime, InvertsEncodeTimeOnLargeAndNegativeDays) {
    // A step of 7919 ms gives about 10,911 samples spread over the day, so hours, minutes, seconds
    // and milliseconds all vary.
    for (int ms = 0; ms < 86'400'000; ms += 7919) {
        const TDateTime time =
            EncodeTime(ms / 3'600'000, ms / 60'000 % 60, ms / 1000 % 60, ms % 1000);
        for (const TDateTime day : {0.0, 2958465.0, -693593.0}) {
            // Before the epoch the time is subtracted, matching the -1.25 layout above. The day
            // check confirms that adding the time never moves the value into a neighbouring day.
            const TDateTime value = day < 0 ? day - time : day + time;
            int hour = 0, minute = 0, second = 0, millisecond = 0;
            DecodeTime(value, hour, minute, second, millisecond);
            ASSERT_EQ(((hour * 60 + minute) * 60 + second) * 1000 + millisecond, ms)
                << "day " << day;
            ASSERT_EQ(DecodeYmd(value).day, DecodeYmd(day).day) << "ms " << ms;
        }
    }
}

// Date must have no fraction. The year-2020 bound only shows that Now returns a real clock reading
// and not zero.
TEST(Now, IsTodayWithATimeOfDay) {
    const TDateTime now = Now();
    const TDateTime today = Date();
    EXPECT_EQ(today, std::trunc(today));
    EXPECT_GT(now, EncodeDate(2020, 1, 1));
    // Midnight may pass between the two calls.
    EXPECT_LT(std::fabs(now - today), 1.0 + 1e-9);
}

// An "m" means minutes only right after an hour specifier or right before a seconds specifier;
// otherwise it is a month. Quoted text between h and m breaks that link, and "mmm" and "mmmm" are
// always month names.
TEST(FormatDateTime, LaysOutEachSpecifier) {
    const TDateTime morning = EncodeDate(2026, 12, 16) + EncodeTime(7, 5, 9, 45);
    const TDateTime evening = EncodeDate(2026, 3, 4) + EncodeTime(19, 5, 9, 45);
    const TDateTime midnight = EncodeDate(2026, 3, 4);
    const TDateTime noon = EncodeDate(2026, 3, 4) + 0.5;
    // Quoted text in either quote kind is copied as it is, and an unterminated quote runs to the
    // end. am/pm turns on the 12-hour clock, where midnight and noon both show 12, and the
    // marker's case follows the specifier's case. "c" and the empty format write the date and
    // time, and drop the time at exactly midnight.
    const struct {
        const char* format;
        TDateTime value;
        const char* expected;
    } cases[] = {
        {"MM/DD/YYYY hh:mm:ss", morning, "12/16/2026 07:05:09"},
        {"d.m.yy", evening, "4.3.26"},
        {"dd.mm.yyyy", evening, "04.03.2026"},
        {"h:n:s.z", morning, "7:5:9.45"},
        {"hh:nn:ss.zzz", morning, "07:05:09.045"},
        {"yyyy mm", morning, "2026 12"},               // month: no hour before, no second after
        {"mm:ss", morning, "05:09"},                   // minutes: a second follows
        {"hh' o''clock' mm", morning, "07 oclock 12"}, // quoted letters separate h from m
        {"hh mm mm", morning, "07 05 12"},             // only the m right after h is minutes
        {"h:mm am/pm", evening, "7:05 pm"},
        {"h:mm AM/PM", morning, "7:05 AM"},
        {"hh a/p", evening, "07 p"},
        {"h A/P", midnight, "12 A"},
        {"h am/pm", noon, "12 pm"},
        {"H", evening, "19"},
        {"c", morning, "2026-12-16 07:05:09"},
        {"c", midnight, "2026-03-04"},
        {"", morning, "2026-12-16 07:05:09"},
        {"ddddd", morning, "2026-12-16"},
        {"tt", evening, "19:05:09"},
        {"yyyy-mm-dd\"T\"hh:nn", morning, "2026-12-16T07:05"},
        {"'dd' \"mm\" dd", morning, "dd mm 16"},
        {"yyyy-mm-dd 'unterminated", morning, "2026-12-16 unterminated"},
        {"[d] x", morning, "[16] x"},
        {"dd/mm/yyyy", -1.25, "29/12/1899"},
        {"ddd d mmm yyyy", morning, "Wed 16 Dec 2026"},
        {"dddd, mmmm d", evening, "Wednesday, March 4"},
        {"DD-MMM-YYYY HH:NN:SS", morning, "16-Dec-2026 07:05:09"},
        {"MMMM", evening, "March"},
        {"hh mmm", morning, "07 Dec"}, // a month name is never minutes
        {"ddd dd mmm yyyy", -1.25, "Fri 29 Dec 1899"},
        {"dddd mmmm", EncodeDate(1, 1, 1), "Monday January"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatDateTime(c.format, c.value), c.expected) << c.format;
    }
}

// "c" expands to ShortDateFormat, a blank, and LongTimeFormat, so it yields both custom texts
// joined: "16.12.2026 7:05 pm".
TEST(FormatDateTime, ExpandsTheSettingsFormats) {
    FormatSettings settings;
    settings.ShortDateFormat = "dd.mm.yyyy";
    settings.LongTimeFormat = "h:nn am/pm";
    const TDateTime value = EncodeDate(2026, 12, 16) + EncodeTime(19, 5, 0, 0);
    EXPECT_EQ(DateToStr(value, settings), "16.12.2026");
    EXPECT_EQ(TimeToStr(value, settings), "7:05 pm");
    EXPECT_EQ(FormatDateTime("c", value, settings), "16.12.2026 7:05 pm");

    // A format that expands to itself stops instead of recursing forever.
    settings.ShortDateFormat = "c";
    // Only the absence of an exception is checked here, not the text that comes out.
    EXPECT_NO_THROW(DateToStr(value, settings));
}

// The order of day, month and year comes from the letters of ShortDateFormat, in either case.
// Default settings read year first, as the iso rows show.
TEST(StrToDate, ReadsThreeNumbersInTheShortDateOrder) {
    FormatSettings dayFirst;
    dayFirst.ShortDateFormat = "dd/mm/yyyy";
    FormatSettings monthFirst;
    monthFirst.ShortDateFormat = "M/D/YY";
    const FormatSettings iso;
    // The row holds a reference to the settings, which is valid because all three settings objects
    // outlive the loop.
    const struct {
        const char* text;
        const FormatSettings& settings;
        std::optional<Ymd> expected;
    } cases[] = {
        {"2026-12-16", iso, Ymd{2026, 12, 16}},
        {"  2026/12/16 ", iso, Ymd{2026, 12, 16}},
        {"2026.1.5", iso, Ymd{2026, 1, 5}},
        {"26-12-16", iso, Ymd{2026, 12, 16}},
        {"49-01-01", iso, Ymd{2049, 1, 1}},
        {"50-01-01", iso, Ymd{1950, 1, 1}},
        {"0001-01-01", iso, Ymd{1, 1, 1}},
        {"16.12.2026", dayFirst, Ymd{2026, 12, 16}},
        {"12/16/99", monthFirst, Ymd{1999, 12, 16}},
        {"2026-02-30", iso, std::nullopt},
        {"0000-01-01", iso, std::nullopt},
        {"2026-12", iso, std::nullopt},
        {"2026-12-16x", iso, std::nullopt},
        {"2026-12-16 10:00", iso, std::nullopt},
        {"2026--12-16", iso, std::nullopt},
        {"20261-12-16", iso, std::nullopt},
        {"2026-123-1", iso, std::nullopt},
        {"2026 12 16", iso, std::nullopt},
        {"10:30:00", iso, std::nullopt},
        {"", iso, std::nullopt},
        {"2026-12-16", dayFirst, std::nullopt},
    };
    // Two-digit years pivot at 50: 49 becomes 2049 and 50 becomes 1950. The separators '-', '/'
    // and '.' are read, but a blank is not. Year fields may have four digits and month and day
    // fields two. With day-first settings, "2026-12-16" fails because 2026 is not a valid day.
    for (const auto& c : cases) {
        const auto value = TryStrToDate(c.text, c.settings);
        ASSERT_EQ(value.has_value(), c.expected.has_value()) << c.text;
        if (c.expected) {
            EXPECT_EQ(*value, EncodeDate(c.expected->year, c.expected->month, c.expected->day))
                << c.text;
        }
    }
    EXPECT_EQ(test::ErrorText<EConvertError>([] { StrToDate("2026-02-30"); }),
              "'2026-02-30' is not a valid date");
}

// A fraction after the seconds is a decimal part of a second, so ".5" is 500 ms, and at most three
// digits are accepted. With AM or PM the hour must be 1 to 12: 12 AM is midnight and 12 PM is
// noon.
TEST(StrToTime, ReadsHoursMinutesSecondsAndAmPm) {
    const struct {
        const char* text;
        std::optional<int> ms; // milliseconds into the day
    } cases[] = {
        {"10:30", 37'800'000},
        {"7:05:09", 25'509'000},
        {" 07:05:09.045 ", 25'509'045},
        {"07:05:09.5", 25'509'500},
        {"23:59:59.999", 86'399'999},
        {"10:30 pm", 81'000'000},
        {"10:30PM", 81'000'000},
        {"12:00 AM", 0},
        {"12:00 pm", 43'200'000},
        {"24:00", std::nullopt},
        {"10:60", std::nullopt},
        {"10:30:60", std::nullopt},
        {"10", std::nullopt},
        {"10:30:", std::nullopt},
        {"10:30:00.", std::nullopt},
        {"10:30:00.1234", std::nullopt},
        {"13:00 PM", std::nullopt},
        {"0:30 AM", std::nullopt},
        {"10:30 XM", std::nullopt},
        {"10:30 AMX", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto value = TryStrToTime(c.text);
        ASSERT_EQ(value.has_value(), c.ms.has_value()) << c.text;
        if (c.ms) {
            // The parsed value is a double fraction of a day, so it is scaled back and rounded.
            // For example, 10:30 is 0.4375 × 86,400,000 = 37,800,000.
            EXPECT_EQ(std::llround(*value * 86'400'000.0), *c.ms) << c.text;
        }
    }
    EXPECT_EQ(test::ErrorText<EConvertError>([] { StrToTime("25:00"); }),
              "'25:00' is not a valid time");
}

// A time alone lands on day 0 (1899-12-30). Blanks around the text and between the parts are
// skipped, but any other text after the date is refused.
TEST(StrToDateTime, ReadsADateWithAnOptionalTime) {
    const struct {
        const char* text;
        std::optional<const char*> decoded;
    } cases[] = {
        {"2026-12-16 07:05:09", "2026-12-16 07:05:09.000"},
        {" 2026-12-16   7:05 pm ", "2026-12-16 19:05:00.000"},
        {"2026-12-16", "2026-12-16 00:00:00.000"},
        {"07:05", "1899-12-30 07:05:00.000"},
        {"1899-12-29 06:00", "1899-12-29 06:00:00.000"},
        {"2026-12-16 25:00", std::nullopt},
        {"2026-12-16x07:05", std::nullopt},
        {"2026-12-16 ", "2026-12-16 00:00:00.000"},
        {"2026-12-16 junk", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto value = TryStrToDateTime(c.text);
        ASSERT_EQ(value.has_value(), c.decoded.has_value()) << c.text;
        if (c.decoded) {
            EXPECT_EQ(DecodedText(*value), *c.decoded) << c.text;
        }
    }
    // This needs exact equality: day -1 at 06:00 is -1 - 0.25, the same layout that DecodeTime
    // reads.
    EXPECT_EQ(StrToDateTime("1899-12-29 06:00"), -1.25);
    EXPECT_EQ(test::ErrorText<EConvertError>([] { StrToDateTime("later"); }),
              "'later' is not a valid date and time");
}

// The written text has a two-digit year, read back as 2031 by the pivot, and a 12-hour hour that
// PM turns back into 21. The exact equality requires the parser to rebuild the very same double,
// milliseconds included.
TEST(StrToDateTime, ReadsWhatDateToStrAndTimeToStrWrite) {
    FormatSettings settings;
    settings.ShortDateFormat = "dd/mm/yy";
    settings.LongTimeFormat = "hh:nn:ss.zzz AM/PM";
    const TDateTime value = EncodeDate(2031, 7, 4) + EncodeTime(21, 14, 3, 7);
    const std::string text = DateToStr(value, settings) + " " + TimeToStr(value, settings);
    EXPECT_EQ(text, "04/07/31 09:14:03.007 PM");
    EXPECT_EQ(StrToDateTime(text, settings), value);
}

// Fifteen significant digits are kept, so 0.1 + 0.2 prints as 0.3. Plain notation is used from
// 1E-4 up to just below 1E15, and exponent form outside that range. Negative zero prints as "0",
// and NaN and the infinities print as names.
TEST(FloatToStr, PrintsFifteenSignificantDigits) {
    const struct {
        double value;
        const char* expected;
    } cases[] = {
        {1.5, "1.5"},
        {-1.5, "-1.5"},
        {0, "0"},
        {-0.0, "0"},
        {1.0 / 3.0, "0.333333333333333"},
        {0.1 + 0.2, "0.3"},
        {123.456, "123.456"},
        {100000000000000.0, "100000000000000"},
        {1e15, "1E15"},
        {999999999999999.9, "1E15"}, // rounding carries into the exponent
        {123456789012345678.0, "1.23456789012346E17"},
        {-2.5e20, "-2.5E20"},
        {0.0001, "0.0001"},
        {0.00012345, "0.00012345"},
        {0.00001, "1E-5"},
        {1.5e-7, "1.5E-7"},
        {1e-300, "1E-300"},
        {std::numeric_limits<double>::quiet_NaN(), "NAN"},
        {std::numeric_limits<double>::infinity(), "INF"},
        {-std::numeric_limits<double>::infinity(), "-INF"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FloatToStr(c.value), c.expected) << c.expected;
    }
}

// Only the decimal separator changes. Integers and the exponent marker are unaffected.
TEST(FloatToStr, UsesTheSettingsDecimalSeparator) {
    FormatSettings comma;
    comma.DecimalSeparator = ',';
    EXPECT_EQ(FloatToStr(1.5, comma), "1,5");
    EXPECT_EQ(FloatToStr(0.0001, comma), "0,0001");
    EXPECT_EQ(FloatToStr(-2.5e20, comma), "-2,5E20");
    EXPECT_EQ(FloatToStr(42, comma), "42");
}

// The sql pattern has fifteen '#' on each side of the point. A value is written with its shortest
// round-trip digits, and it switches to exponent form when those digits need more decimal places
// than the pattern offers. That is why 1e-15 stays plain but 1e-16 and 0.1 + 0.2 (17 places) do
// not, and why "0.00" turns 1.125 into "1.125E0". A zero under '#' writes nothing at all.
TEST(FormatFloat, WritesTheShortestDigitsThatReadBackExactly) {
    const char* sql = "###############.###############";
    const struct {
        const char* pattern;
        double value;
        const char* expected;
    } cases[] = {
        {sql, 1.5, "1.5"},
        {sql, -2.25, "-2.25"},
        {sql, 0.5, ".5"}, // "#" writes no zero before the point
        {sql, 100, "100"},
        {sql, 0.1, ".1"},
        {sql, 1e-15, ".000000000000001"},
        {sql, 123456789012345678.0, "123456789012345680"},
        {sql, 0.1 + 0.2, "3.0000000000000004E-1"}, // more places than the pattern has
        {sql, 1e-16, "1E-16"},
        {sql, 1e18, "1E18"},
        {sql, std::numeric_limits<double>::max(), "1.7976931348623157E308"},
        {sql, std::numeric_limits<double>::denorm_min(), "5E-324"},
        {sql, -1e308, "-1E308"},
        {sql, 0.0, ""},
        {"0.00", 0.0, "0.00"},
        {"0.00", 1.5, "1.50"},
        {"0.00", 1.125, "1.125E0"},
        {"#,##0.#", 1234567.5, "1,234,567.5"},
        {"#,##0", 999, "999"},
        {"000", 7, "007"},
        {"Total: 0.0 EUR", 3, "Total: 3.0 EUR"},
        {sql, std::nan(""), "NAN"},
        {sql, -std::numeric_limits<double>::infinity(), "-INF"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatFloat(c.pattern, c.value), c.expected) << c.pattern << " " << c.value;
    }
}

// The pattern keeps ',' and '.' as positions, and the settings choose the characters written
// there, so "#,##0.00" yields "1.234,50".
TEST(FormatFloat, UsesTheSettingsSeparators) {
    FormatSettings settings;
    settings.DecimalSeparator = ',';
    settings.ThousandSeparator = '.';
    EXPECT_EQ(FormatFloat("###############.###############", 0.25, settings), ",25");
    EXPECT_EQ(FormatFloat("#,##0.00", 1234.5, settings), "1.234,50");
    EXPECT_EQ(FormatFloat("#.#", 1e300, settings), "1E300");
    EXPECT_EQ(FormatFloat("#.#", 2.5e-300, settings), "2,5E-300");
}

} // namespace
} // namespace oxel
