#pragma once

// Updates whose SQL the server writes: a client dataset sends its pending edits as an update
// package (the old values of each edited row with its kind of change, and the new values) and
// the provider of that name applies them to its table.

#include <cstdint>
#include <string_view>

namespace oxel::server {

class Database;
struct UpdateAnswer;

/// tkProviderApply: the package applied to the provider's table in one transaction, with
/// bound values and checked, quoted names; a zero-row UPDATE or DELETE fails as a conflict.
/// providerField is the provider's name, followed by byte 2 and a server method when set.
UpdateAnswer ApplyProviderPackage(Database& db, std::string_view providerField,
                                  std::string_view package, std::string_view refetchText,
                                  std::int32_t dataSetId);

/// tkProviderTransaction: the packages of several datasets in one transaction; when a
/// dataset's options hold "~ProviderCommitAnySuccess" each row is kept when it succeeds and
/// the failed rows are answered as a list.
UpdateAnswer ApplyProviderTransaction(Database& db, std::string_view nameAndOptions,
                                      std::string_view entries);

} // namespace oxel::server
