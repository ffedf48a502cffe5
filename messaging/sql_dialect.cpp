/*
 * Fills an SqlDialect from a named preset or from the settings items a server sends. It also
 * writes the same items into a parameter list, under the names ApplyServerSettings reads, so the
 * two round-trip.
 */
#include "messaging/sql_dialect.h"

#include "encoding/param_list.h"
#include "platform/convert.h"

namespace oxel {

namespace {

constexpr const char* dateMaskItem = "DateMaskForSQL";
constexpr const char* dateTimeMaskItem = "DateTimeMaskForSQL";
constexpr const char* timeMaskItem = "TimeMaskForSQL";
constexpr const char* optionsItem = "SQLOptions";
constexpr const char* updateSyntaxItem = "UpdateSQLSyntax";

} // namespace

void SqlDialect::ApplyPreset(TSQLDialect preset) {
    using namespace ServerSQLOption;
    // Presets not listed here, such as sqlSQLAnywhere, sqlInterbase and sqlCustom, change nothing.
    // sqlNone clears only the options, and sqlOracle sets only the masks.
    switch (preset) {
    case sqlNone:
        Options = 0;
        break;
    case sqlLocalSQL:
    case sqlDBISAM:
        Options = ssUseQuotesInFieldNames | ssUSDatesForLocalSQL;
        break;
    case sqlAccess:
        Options = ssTerminateWithSemiColon;
        break;
    case sqlMSSQLServer:
        Options = ssBooleanAsInteger | ssUseISInNuIncompares;
        break;
    case sqlOracle:
        DateMask = "DD-MMM-YYYY";
        DateTimeMask = "DD-MMM-YYYY HH:NN:SS";
        break;
    case sqlAdvantage:
        Options = ssUseQuotesInFieldNames | ssNoTableNameInUpdateStatements;
        DateMask = "YYYY-MM-DD";
        DateTimeMask = "YYYY-MM-DD HH:NN:SS";
        break;
    default:
        break;
    }
}

void SqlDialect::ApplyServerSettings(const TOxelParamList& items) {
    // Items are matched in list order, so when a name occurs twice the last one wins; unknown
    // names are skipped.
    for (const auto& item : items) {
        if (SameText(item->Name(), dateMaskItem)) {
            DateMask = item->AsString();
        } else if (SameText(item->Name(), dateTimeMaskItem)) {
            DateTimeMask = item->AsString();
        } else if (SameText(item->Name(), timeMaskItem)) {
            TimeMask = item->AsString();
        } else if (SameText(item->Name(), optionsItem)) {
            // The integer is reinterpreted as bits, so -1 sets all 32 option bits.
            Options = static_cast<std::uint32_t>(item->AsInteger());
        } else if (SameText(item->Name(), updateSyntaxItem)) {
            UpdateSyntax = static_cast<TOxelUpdateSQL>(item->AsInteger());
        }
    }
}

void SqlDialect::WriteServerSettings(TOxelParamList& items) const {
    items.AddParam(ftString, dateMaskItem, ptInput).SetAsString(DateMask);
    items.AddParam(ftString, dateTimeMaskItem, ptInput).SetAsString(DateTimeMask);
    items.AddParam(ftString, timeMaskItem, ptInput).SetAsString(TimeMask);
    // Bit 31 becomes a negative integer here, and ApplyServerSettings turns it back into the same
    // bits.
    items.AddParam(ftInteger, optionsItem, ptInput)
        .SetAsInteger(static_cast<std::int32_t>(Options));
    items.AddParam(ftInteger, updateSyntaxItem, ptInput).SetAsInteger(UpdateSyntax);
}

} // namespace oxel
