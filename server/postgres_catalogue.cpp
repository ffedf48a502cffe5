/*
 * Builds the PostgreSQL query text for each catalogue listing kind from the system catalogues
 * pg_class, pg_attribute, pg_index, pg_constraint, pg_attrdef and pg_trigger. A few shared
 * fragments are spliced into the per-kind queries: the filter for the session schema's tables, a
 * case-insensitive name match, the primary-key lateral join and the user-column join. ObjectQuery
 * builds the object listings and ProviderQuery the provider listings, and PostgresCatalogueQuery
 * passes both to CatalogueQuery. A kind that neither switch handles yields an empty string, and ?1
 * and ?2 stay in the text for the caller to bind.
 */
#include "server/postgres_catalogue.h"

#include "messaging/protocol_numbers.h"
#include "server/catalogue.h"

namespace oxel::server {

namespace {

// The tables of the session's schema, as pg_class rows c.
constexpr const char* userTables = "c.relnamespace = to_regnamespace(quote_ident(current_schema()))"
                                   " AND c.relkind IN ('r', 'p')";

/// Matches the table name ?1 ignoring case, as the SQLite listings do.
std::string NamedTable(const char* column = "c.relname") {
    // Both sides go through lower(), so "Orders" finds table orders, but unlike the ILIKE listings
    // there are no wildcards: "ord%" matches only a table literally named that.
    return std::string("lower(") + column + "::text) = lower(?1::text)";
}

/// The primary key's columns of each table c, as k(attnum, seq).
constexpr const char* keyColumns =
    " LEFT JOIN LATERAL (SELECT u.attnum, u.seq FROM pg_constraint pk,"
    " unnest(pk.conkey) WITH ORDINALITY u(attnum, seq)"
    " WHERE pk.conrelid = c.oid AND pk.contype = 'p') k ON k.attnum = a.attnum";

// attnum > 0 leaves out system columns such as ctid, and dropped columns stay in pg_attribute with
// attisdropped set, so both filters are needed to list only live user columns.
constexpr const char* tableColumns =
    " JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped";

// Where the name is optional, "?1::text = '' OR ..." makes an empty ?1 list every row; an unknown
// kind returns an empty string.
std::string ObjectQuery(int kind) {
    const std::string tables = userTables;
    switch (kind) {
    case MetaDataKind::Tables:
        // ILIKE makes ?1 a case-insensitive pattern with % and _ wildcards, so "emp%" lists
        // employees.
        return "SELECT c.relname::text AS \"TABLE_NAME\" FROM pg_class c WHERE " + tables +
               " AND (?1::text = '' OR c.relname::text ILIKE ?1::text) ORDER BY 1";
    case MetaDataKind::Indexes:
        // unnest of indkey WITH ORDINALITY gives one row per index column, with n as its 1-based
        // place; k.n <= indnkeyatts drops INCLUDE columns, and an expression column has attnum 0,
        // so the LEFT JOIN leaves its COLUMN_NAME null.
        return "SELECT c.relname::text AS \"TABLE_NAME\", ic.relname::text AS \"INDEX_NAME\","
               " i.indisunique::int AS \"IS_UNIQUE\", k.n::int AS \"ORDINAL_POSITION\","
               " a.attname::text AS \"COLUMN_NAME\" FROM pg_class c"
               " JOIN pg_index i ON i.indrelid = c.oid JOIN pg_class ic ON ic.oid = i.indexrelid"
               " CROSS JOIN LATERAL unnest(i.indkey::int2[]) WITH ORDINALITY k(attnum, n)"
               " LEFT JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum = k.attnum"
               " WHERE " +
               tables + " AND k.n <= i.indnkeyatts AND (?1::text = '' OR " + NamedTable() +
               ") ORDER BY 1, 2, 4";
    case MetaDataKind::Fields:
        // Here the name match is required, so an empty ?1 lists nothing. PRIMARY_KEY is the
        // column's 1-based place in the key and 0 outside it: a key (b, a) gives b 1 and a 2.
        // COLUMN_DEF is null when there is no default.
        return "SELECT a.attname::text AS \"COLUMN_NAME\","
               " format_type(a.atttypid, a.atttypmod) AS \"TYPE_NAME\","
               " a.attnotnull::int AS \"NOT_NULL\","
               " pg_get_expr(d.adbin, d.adrelid) AS \"COLUMN_DEF\","
               " coalesce(k.seq, 0)::int AS \"PRIMARY_KEY\" FROM pg_class c" +
               std::string(tableColumns) + keyColumns +
               " LEFT JOIN pg_attrdef d ON d.adrelid = c.oid AND d.adnum = a.attnum"
               " WHERE " +
               tables + " AND " + NamedTable() + " ORDER BY a.attnum";
    case MetaDataKind::Views:
        // Views filter relkind 'v' themselves instead of using userTables, which admits only
        // ordinary and partitioned tables.
        return "SELECT c.relname::text AS \"VIEW_NAME\", 'CREATE VIEW ' || quote_ident(c.relname)"
               " || ' AS' || pg_get_viewdef(c.oid) AS \"VIEW_SQL\" FROM pg_class c"
               " WHERE c.relnamespace = to_regnamespace(quote_ident(current_schema()))"
               " AND c.relkind = 'v' AND (?1::text = '' OR c.relname::text ILIKE ?1::text)"
               " ORDER BY 1";
    case MetaDataKind::ForeignKeys:
        // unnest over conkey and confkey together pairs each local column with the referenced
        // column at the same place, and n keeps the pairs of a composite key in order within its
        // constraint.
        return "SELECT c.relname::text AS \"TABLE_NAME\", a.attname::text AS \"COLUMN_NAME\","
               " rc.relname::text AS \"REFERENCED_TABLE\","
               " ra.attname::text AS \"REFERENCED_COLUMN\" FROM pg_class c"
               " JOIN pg_constraint f ON f.conrelid = c.oid AND f.contype = 'f'"
               " CROSS JOIN LATERAL unnest(f.conkey, f.confkey) WITH ORDINALITY u(col, ref, n)"
               " JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum = u.col"
               " JOIN pg_class rc ON rc.oid = f.confrelid"
               " JOIN pg_attribute ra ON ra.attrelid = f.confrelid AND ra.attnum = u.ref"
               " WHERE " +
               tables + " AND (?1::text = '' OR " + NamedTable() + ") ORDER BY 1, f.conname, u.n";
    case MetaDataKind::SystemTables:
        // These are pg_catalog's tables and views; there is no name filter, and the session schema
        // does not matter.
        return "SELECT c.relname::text AS \"TABLE_NAME\" FROM pg_class c"
               " WHERE c.relnamespace = 'pg_catalog'::regnamespace AND c.relkind IN ('r', 'v')"
               " ORDER BY 1";
    case MetaDataKind::DBMSName:
        return "SELECT 'PostgreSQL'::text AS \"DBMS_NAME\","
               " current_setting('server_version') AS \"DBMS_VERSION\","
               // The database's name in provider names ("main.<table>"), as with SQLite.
               " 'main'::text AS \"Alias\"";
    case MetaDataKind::PrimeKeys:
        // k.seq IS NOT NULL keeps only key columns, and they are ordered by their place in the
        // key, not in the table.
        return "SELECT a.attname::text AS \"COLUMN_NAME\", k.seq::int AS \"KEY_SEQ\""
               " FROM pg_class c" +
               std::string(tableColumns) + keyColumns + " WHERE " + tables + " AND " +
               NamedTable() + " AND k.seq IS NOT NULL ORDER BY k.seq";
    case MetaDataKind::Triggers:
        // tgisinternal marks the triggers that the server creates for constraints such as foreign
        // keys, so only user-defined triggers are listed.
        return "SELECT t.tgname::text AS \"TRIGGER_NAME\", c.relname::text AS \"TABLE_NAME\","
               " pg_get_triggerdef(t.oid) AS \"TRIGGER_SQL\" FROM pg_class c"
               " JOIN pg_trigger t ON t.tgrelid = c.oid AND NOT t.tgisinternal WHERE " +
               tables + " AND (?1::text = '' OR " + NamedTable() + ") ORDER BY 1";
    case MetaDataKind::TableFields:
        // There is one row per user column of each matching table, ordered by table name and then
        // by column definition order.
        return "SELECT c.relname::text AS \"TABLE_NAME\", a.attname::text AS \"COLUMN_NAME\","
               " format_type(a.atttypid, a.atttypmod) AS \"TYPE_NAME\" FROM pg_class c" +
               std::string(tableColumns) + " WHERE " + tables + " AND (?1::text = '' OR " +
               NamedTable() + ") ORDER BY 1, a.attnum";
    default:
        return {};
    }
}

/// Listings of the providers: one per table, named after it (providers.h).
std::string ProviderQuery(int kind) {
    // Each table of the session schema is its own provider in database "main", so the provider
    // name and the table name are the same relname.
    const std::string tables = userTables;
    switch (kind) {
    case MetaDataKind::ServerDataSets:
        // A pattern such as "emp%" yields "main.employees".
        return "SELECT 'main.' || c.relname::text AS \"SERVER_DATASET\" FROM pg_class c WHERE " +
               tables + " AND (?1::text = '' OR c.relname::text ILIKE ?1::text) ORDER BY 1";
    case MetaDataKind::Providers:
        // ?1 filters by table and ?2 by provider name; because both are the relname, both
        // conditions compare that one column.
        return "SELECT 'main'::text AS \"DATABASE_NAME\", c.relname::text AS \"TABLE_NAME\","
               " c.relname::text AS \"PROVIDER_NAME\" FROM pg_class c WHERE " +
               tables + " AND (?1::text = '' OR " + NamedTable() +
               ") AND (?2::text = '' OR lower(c.relname::text) = lower(?2::text)) ORDER BY 2";
    case MetaDataKind::ProviderParams: // providers take no parameters
        return EmptyParameterListing();
    case MetaDataKind::ProviderPrimeFields:
        // This lists the same key columns, in the same order, as the PrimeKeys listing, but gives
        // only their names.
        return "SELECT a.attname::text AS \"FIELD_NAME\" FROM pg_class c" +
               std::string(tableColumns) + keyColumns + " WHERE " + tables + " AND " +
               NamedTable() + " AND k.seq IS NOT NULL ORDER BY k.seq";
    case MetaDataKind::ProviderUpdateTables:
        // Each provider updates only the table it is named after.
        return "SELECT c.relname::text AS \"PROVIDER_NAME\", c.relname::text AS \"UPDATE_TABLE\""
               " FROM pg_class c WHERE " +
               tables + " AND (?1::text = '' OR " + NamedTable() + ") ORDER BY 1";
    default:
        return {};
    }
}

} // namespace

std::string PostgresCatalogueQuery(int kind) {
    return CatalogueQuery(kind, ObjectQuery, ProviderQuery);
}

} // namespace oxel::server
