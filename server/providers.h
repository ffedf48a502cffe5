#pragma once

// Providers: one per table of the database. A provider bears its table's name, opens the
// server dataset "main.<table>" (every row of the table), takes no parameters and has the
// table's primary key as its prime fields.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace oxel::server {

class Database;

struct Provider {
    std::string table;                    ///< as the catalogue spells it
    std::vector<std::string> primeFields; ///< the primary key's columns, in key order
};

/// The name of the server dataset a provider opens.
std::string ServerDataSetOf(const Provider& provider);

/// Every provider, by name.
std::vector<Provider> ListProviders(Database& db);

/// The provider whose server dataset is name: "main.<table>", or the table's name alone.
/// Names match without regard to case, as SQL's do; nullopt when no table has the name.
std::optional<Provider> FindServerDataSet(Database& db, std::string_view name);

/// The statement that reads every row of a provider's table.
std::string ProviderSelect(const Database& db, const Provider& provider);

/// The metadata cache clients ask for with server information 13: a dataset text whose rows
/// pair an entry name with a dataset text. Its one entry, "FServerparamsDataSet", has a row
/// per provider: Name, Data (its parameters: none), ServerDataSet and PrimeFields.
std::string MetaDataCacheText(Database& db);

} // namespace oxel::server
