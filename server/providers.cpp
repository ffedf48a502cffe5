/*
 * Turns database tables into providers and builds the texts that describe them to clients.
 * ListProviders and FindServerDataSet build Provider values from the catalogue through Database,
 * and fill each one's prime fields from the columns' key order. ServerDataSetOf and ProviderSelect
 * derive a provider's dataset name and its read statement from the table name alone.
 * MetaDataCacheText nests dataset texts: each provider is one row of a described dataset, and that
 * dataset's text is the Data of the cache's single entry. String fields are sized from the longest
 * text they will hold.
 */
#include "server/providers.h"

#include "dataset/custom_data_set.h"
#include "platform/convert.h"
#include "platform/variant.h"
#include "server/database.h"

#include <algorithm>

namespace oxel::server {

namespace {

// ServerDataSetOf prepends this, and FindServerDataSet strips it without regard to case, so a
// dataset name a client sends back finds its table again.
constexpr std::string_view databasePrefix = "main.";
std::vector<std::string> PrimaryKeyOf(Database& db, const std::string& table) {
    std::vector<TableColumn> columns = db.Columns(table);
    // Columns outside the primary key carry key order 0, so only the key is left; a table without
    // a key yields an empty list.
    std::erase_if(columns, [](const TableColumn& column) { return column.keyOrder == 0; });
    // Puts the key columns in key order: columns b (order 2) and a (order 1) give {"a", "b"}.
    std::sort(columns.begin(), columns.end(),
              [](const auto& a, const auto& b) { return a.keyOrder < b.keyOrder; });
    std::vector<std::string> fields;
    for (TableColumn& column : columns) {
        // The columns are a local copy, so their names can be moved out.
        fields.push_back(std::move(column.name));
    }
    return fields;
}

std::optional<Provider> ProviderOfTable(Database& db, std::string_view name) {
    // A found table comes back spelled as the catalogue spells it, and that spelling names the
    // provider; an unknown name gives nullopt.
    std::optional<std::string> table = db.FindTable(name);
    if (!table) {
        return std::nullopt;
    }
    Provider provider{std::move(*table), {}};
    provider.primeFields = PrimaryKeyOf(db, provider.table);
    return provider;
}

/// A string field wide enough for the longest of the texts.
std::string StringField(const std::string& name, std::size_t longest) {
    // The width is never below 1, so an empty set of names still makes a usable field: longest 0
    // gives "Name,1,1".
    return name + ",1," + std::to_string(std::max<std::size_t>(longest, 1));
}

/// The parameter description of a provider: the columns a client reads, and no rows.
std::string NoParametersText() {
    TOxelDataSet params;
    params.FastFields().Add("ParamType,3,0");
    params.FastFields().Add("Name,1,64");
    params.FastFields().Add("Datatype,3,0");
    // Opened with no records appended, so the text carries only the columns.
    params.Open();
    return DataSetToString(&params);
}

std::string PrimeFieldsText(const Provider& provider) {
    // The field is as wide as the longest key column name, so no name is cut.
    std::size_t longest = 0;
    for (const std::string& field : provider.primeFields) {
        longest = std::max(longest, field.size());
    }
    TOxelDataSet prime;
    prime.FastFields().Add(StringField("FieldName", longest));
    prime.Open();
    for (const std::string& field : provider.primeFields) {
        // One record per key column, in key order; a table without a key gives a dataset with no
        // records.
        prime.AppendRecord({Variant(field)});
    }
    return DataSetToString(&prime);
}

} // namespace

std::string ServerDataSetOf(const Provider& provider) {
    // A table "Orders" gives "main.Orders".
    return std::string(databasePrefix) + provider.table;
}

std::vector<Provider> ListProviders(Database& db) {
    std::vector<Provider> providers;
    for (std::string& table : db.TableNames()) {
        // Prime fields start empty and are filled by one Columns query per table in the next loop.
        providers.push_back({std::move(table), {}});
    }
    for (Provider& provider : providers) {
        provider.primeFields = PrimaryKeyOf(db, provider.table);
    }
    return providers;
}

std::optional<Provider> FindServerDataSet(Database& db, std::string_view name) {
    // The prefix is removed only when something follows it: "MAIN.Orders" looks up "Orders", while
    // "main." alone or "Orders" is looked up as given.
    if (name.size() > databasePrefix.size() &&
        SameText(name.substr(0, databasePrefix.size()), databasePrefix)) {
        name.remove_prefix(databasePrefix.size());
    }
    return ProviderOfTable(db, name);
}

std::string ProviderSelect(const Database& db, const Provider& provider) {
    // The table name goes through QualifiedTable instead of being pasted into the statement as it
    // stands.
    return "SELECT * FROM " + db.QualifiedTable(provider.table);
}

std::string MetaDataCacheText(Database& db) {
    const std::vector<Provider> providers = ListProviders(db);
    std::size_t longest = 0;
    for (const Provider& provider : providers) {
        // The longest table name sets the width of both the Name field and the ServerDataSet
        // field.
        longest = std::max(longest, provider.table.size());
    }
    TOxelDataSet described;
    described.FastFields().Add(StringField("Name", longest));
    described.FastFields().Add("Data,15,0");
    // Every ServerDataSet value is the prefix plus a table name, so the prefix length is added to
    // the width.
    described.FastFields().Add(StringField("ServerDataSet", databasePrefix.size() + longest));
    described.FastFields().Add("PrimeFields,15,0");
    described.Open();
    // Built once: every provider carries the same parameter text.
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
    // The cache holds exactly this one entry, whose Data is the whole described dataset.
    cache.AppendRecord({Variant(entryName), Variant(DataSetToString(&described))});
    return DataSetToString(&cache);
}

} // namespace oxel::server
