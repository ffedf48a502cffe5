#include "server/providers.h"

#include "dataset/custom_data_set.h"
#include "platform/convert.h"
#include "platform/variant.h"
#include "server/sqlite_database.h"

#include <algorithm>

namespace oxel::server {

namespace {

constexpr std::string_view databasePrefix = "main.";
constexpr const char* userTables = "type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'";

std::vector<std::string> PrimaryKeyOf(SqliteDatabase& db, const std::string& table) {
    SqliteStatement key(db,
                        "SELECT name FROM pragma_table_info(?1, 'main') WHERE pk > 0 ORDER BY pk");
    key.BindText(1, table);
    std::vector<std::string> fields;
    while (key.Step()) {
        fields.emplace_back(key.Bytes(0));
    }
    return fields;
}

std::optional<Provider> ProviderOfTable(SqliteDatabase& db, std::string_view name) {
    SqliteStatement find(db, std::string("SELECT name FROM sqlite_master WHERE ") + userTables +
                                 " AND name = ?1 COLLATE NOCASE");
    find.BindText(1, name);
    if (!find.Step()) {
        return std::nullopt;
    }
    Provider provider{std::string(find.Bytes(0)), {}};
    provider.primeFields = PrimaryKeyOf(db, provider.table);
    return provider;
}

/// A string field wide enough for the longest of the texts.
std::string StringField(const std::string& name, std::size_t longest) {
    return name + ",1," + std::to_string(std::max<std::size_t>(longest, 1));
}

/// The parameter description of a provider: the columns a client reads, and no rows.
std::string NoParametersText() {
    TOxelDataSet params;
    params.FastFields().Add("ParamType,3,0");
    params.FastFields().Add("Name,1,64");
    params.FastFields().Add("Datatype,3,0");
    params.Open();
    return DataSetToString(&params);
}

std::string PrimeFieldsText(const Provider& provider) {
    std::size_t longest = 0;
    for (const std::string& field : provider.primeFields) {
        longest = std::max(longest, field.size());
    }
    TOxelDataSet prime;
    prime.FastFields().Add(StringField("FieldName", longest));
    prime.Open();
    for (const std::string& field : provider.primeFields) {
        prime.AppendRecord({Variant(field)});
    }
    return DataSetToString(&prime);
}

} // namespace

std::string ServerDataSetOf(const Provider& provider) {
    return std::string(databasePrefix) + provider.table;
}

std::vector<Provider> ListProviders(SqliteDatabase& db) {
    SqliteStatement tables(db, std::string("SELECT name FROM sqlite_master WHERE ") + userTables +
                                   " ORDER BY name");
    std::vector<Provider> providers;
    while (tables.Step()) {
        providers.push_back({std::string(tables.Bytes(0)), {}});
    }
    for (Provider& provider : providers) {
        provider.primeFields = PrimaryKeyOf(db, provider.table);
    }
    return providers;
}

std::optional<Provider> FindServerDataSet(SqliteDatabase& db, std::string_view name) {
    if (name.size() > databasePrefix.size() &&
        SameText(name.substr(0, databasePrefix.size()), databasePrefix)) {
        name.remove_prefix(databasePrefix.size());
    }
    return ProviderOfTable(db, name);
}

std::string ProviderSelect(const Provider& provider) {
    return "SELECT * FROM main." + QuoteIdentifier(provider.table);
}

std::string QuoteIdentifier(std::string_view name) {
    std::string quoted = "\"";
    for (const char c : name) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + '"';
}

std::string MetaDataCacheText(SqliteDatabase& db) {
    const std::vector<Provider> providers = ListProviders(db);
    std::size_t longest = 0;
    for (const Provider& provider : providers) {
        longest = std::max(longest, provider.table.size());
    }
    TOxelDataSet described;
    described.FastFields().Add(StringField("Name", longest));
    described.FastFields().Add("Data,15,0");
    described.FastFields().Add(StringField("ServerDataSet", databasePrefix.size() + longest));
    described.FastFields().Add("PrimeFields,15,0");
    described.Open();
    const std::string noParameters = NoParametersText();
    for (const Provider& provider : providers) {
        described.AppendRecord({Variant(provider.table), Variant(noParameters),
                                Variant(ServerDataSetOf(provider)),
                                Variant(PrimeFieldsText(provider))});
    }
    const std::string entryName = "FServerparamsDataSet";
    TOxelDataSet cache;
    cache.FastFields().Add(StringField("Name", entryName.size()));
    cache.FastFields().Add("Data,15,0");
    cache.Open();
    cache.AppendRecord({Variant(entryName), Variant(DataSetToString(&described))});
    return DataSetToString(&cache);
}

} // namespace oxel::server
