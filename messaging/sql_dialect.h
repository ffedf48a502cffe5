#pragma once

#include <cstdint>
#include <string>

namespace oxel {

class TOxelParamList;

/// How date and time literals are written in generated SQL.
enum TOxelUpdateSQL : std::uint8_t { usODBC, usBDE, usAccess, usODBCOld, usOracle };

/// Named presets of the SQL settings.
enum TSQLDialect : std::uint8_t {
    sqlNone,
    sqlLocalSQL,
    sqlDBISAM,
    sqlAccess,
    sqlMSSQLServer,
    sqlOracle,
    sqlAdvantage,
    sqlSQLAnywhere,
    sqlInterbase,
    sqlCustom
};

/// SQLOptions bits (bit n = option n).
namespace ServerSQLOption {
inline constexpr std::uint32_t ssUseQuotesInFieldNames = 1u << 0;
inline constexpr std::uint32_t ssTableNameInInsertStatments = 1u << 1;
inline constexpr std::uint32_t ssBooleanAsInteger = 1u << 2;
inline constexpr std::uint32_t ssUSDatesForLocalSQL = 1u << 3;
inline constexpr std::uint32_t ssTerminateWithSemiColon = 1u << 4;
inline constexpr std::uint32_t ssNoQuotesInDates = 1u << 5;
inline constexpr std::uint32_t ssDoubleQuoteStrings = 1u << 6;
inline constexpr std::uint32_t ssUseISInNuIncompares = 1u << 7;
inline constexpr std::uint32_t ssNoTableNameInUpdateStatements = 1u << 8;
inline constexpr std::uint32_t ssBracketsInFieldNames = 1u << 9;
} // namespace ServerSQLOption

/// The settings that make generated SQL fit the server's database: option bits, date and time
/// masks and the literal syntax. The server sends them (server information of kind 14), the
/// socket holds them, and SQL generation reads them; nothing else decides how SQL is written.
struct SqlDialect {
    std::uint32_t Options = 0; ///< ServerSQLOption bits
    TOxelUpdateSQL UpdateSyntax = usBDE;
    std::string DateMask;
    std::string TimeMask;
    std::string DateTimeMask;

    bool Has(std::uint32_t option) const { return (Options & option) != 0; }
    /// Applies a preset: the options and masks it names change, the others keep their values.
    void ApplyPreset(TSQLDialect preset);
    /// Takes the items a server sends ("DateMaskForSQL", "DateTimeMaskForSQL",
    /// "TimeMaskForSQL", "SQLOptions", "UpdateSQLSyntax"; names ignoring case); settings
    /// without an item keep their values.
    void ApplyServerSettings(const TOxelParamList& items);
    /// Adds those items to a list, as a server sends them.
    void WriteServerSettings(TOxelParamList& items) const;
};

} // namespace oxel
