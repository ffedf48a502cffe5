#include "server/sqlite_catalogue.h"

#include "messaging/protocol_numbers.h"
#include "server/catalogue.h"

namespace oxel::server {

namespace {

// The backslash escapes the underscore, so LIKE matches the literal prefix "sqlite_" rather than
// "sqlite" plus any one character. A table named "sqlitex" is therefore still listed as a user
// table.
constexpr const char* userTables = "m.type = 'table' AND m.name NOT LIKE 'sqlite\\_%' ESCAPE '\\'";

/// Listings of the database's objects. The pragmas name their schema, so that a client's
/// temporary table of the same name does not hide the table listed.
std::string ObjectQuery(int kind) {
    const std::string tables = userTables;
    switch (kind) {
    case MetaDataKind::Tables:
        // Tables, views and server datasets filter with LIKE, so ?1 may hold patterns: 'emp%'
        // lists employees. Most other kinds compare whole names with COLLATE NOCASE.
        return "SELECT m.name AS TABLE_NAME FROM sqlite_master m WHERE " + tables +
               " AND (?1 = '' OR m.name LIKE ?1) ORDER BY m.name";
    case MetaDataKind::Indexes:
        // seqno counts from 0, so adding 1 gives positions from 1. Ordering by 1, 2, 4 sorts by
        // table, then index, then that position.
        return "SELECT m.name AS TABLE_NAME, il.name AS INDEX_NAME, il.\"unique\" AS IS_UNIQUE,"
               " ii.seqno + 1 AS ORDINAL_POSITION, ii.name AS COLUMN_NAME"
               " FROM sqlite_master m JOIN pragma_index_list(m.name, 'main') il"
               " JOIN pragma_index_info(il.name, 'main') ii WHERE " +
               tables + " AND (?1 = '' OR m.name = ?1 COLLATE NOCASE) ORDER BY 1, 2, 4";
    case MetaDataKind::Fields:
        // There is no sqlite_master filter here: ?1 is the table itself, and a name that no table
        // has yields no rows.
        return "SELECT p.name AS COLUMN_NAME, p.type AS TYPE_NAME, p.\"notnull\" AS NOT_NULL,"
               " p.dflt_value AS COLUMN_DEF, p.pk AS PRIMARY_KEY"
               " FROM pragma_table_info(?1, 'main') p ORDER BY p.cid";
    case MetaDataKind::Views:
        return "SELECT m.name AS VIEW_NAME, m.sql AS VIEW_SQL FROM sqlite_master m"
               " WHERE m.type = 'view' AND (?1 = '' OR m.name LIKE ?1) ORDER BY m.name";
    case MetaDataKind::ForeignKeys:
        // "from", "table" and "to" are quoted because they are SQL keywords. Ordering by f.id and
        // f.seq keeps the columns of a multi-column key together and in key order.
        return "SELECT m.name AS TABLE_NAME, f.\"from\" AS COLUMN_NAME,"
               " f.\"table\" AS REFERENCED_TABLE, f.\"to\" AS REFERENCED_COLUMN"
               " FROM sqlite_master m JOIN pragma_foreign_key_list(m.name, 'main') f WHERE " +
               tables + " AND (?1 = '' OR m.name = ?1 COLLATE NOCASE) ORDER BY 1, f.id, f.seq";
    case MetaDataKind::SystemTables:
        // sqlite_master has no row for itself, so it is named outright. UNION then merges it with
        // the internal tables that sqlite_master does list.
        return "SELECT 'sqlite_master' AS TABLE_NAME UNION SELECT m.name FROM sqlite_master m"
               " WHERE m.type = 'table' AND m.name LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY 1";
    case MetaDataKind::DBMSName:
        return "SELECT 'SQLite' AS DBMS_NAME, sqlite_version() AS DBMS_VERSION,"
               " 'main' AS Alias";
    case MetaDataKind::PrimeKeys:
        // pk is a column's 1-based place in the primary key and 0 for other columns. Filtering on
        // pk > 0 and sorting by pk gives the key's order.
        return "SELECT p.name AS COLUMN_NAME, p.pk AS KEY_SEQ FROM pragma_table_info(?1, 'main') p"
               " WHERE p.pk > 0 ORDER BY p.pk";
    case MetaDataKind::Triggers:
        return "SELECT m.name AS TRIGGER_NAME, m.tbl_name AS TABLE_NAME, m.sql AS TRIGGER_SQL"
               " FROM sqlite_master m WHERE m.type = 'trigger'"
               " AND (?1 = '' OR m.tbl_name = ?1 COLLATE NOCASE) ORDER BY m.name";
    case MetaDataKind::TableFields:
        return "SELECT m.name AS TABLE_NAME, p.name AS COLUMN_NAME, p.type AS TYPE_NAME"
               " FROM sqlite_master m JOIN pragma_table_info(m.name, 'main') p WHERE " +
               tables + " AND (?1 = '' OR m.name = ?1 COLLATE NOCASE) ORDER BY m.name, p.cid";
    default:
        return {};
    }
}

/// Listings of the providers: one per table, named after it (providers.h).
std::string ProviderQuery(int kind) {
    const std::string tables = userTables;
    switch (kind) {
    case MetaDataKind::ServerDataSets:
        // The "main." prefix names the schema, so that opening the dataset reaches the main table.
        return "SELECT 'main.' || m.name AS SERVER_DATASET FROM sqlite_master m WHERE " + tables +
               " AND (?1 = '' OR m.name LIKE ?1) ORDER BY m.name";
    case MetaDataKind::Providers:
        return "SELECT 'main' AS DATABASE_NAME, m.name AS TABLE_NAME, m.name AS PROVIDER_NAME"
               " FROM sqlite_master m WHERE " +
               tables +
               " AND (?1 = '' OR m.name = ?1 COLLATE NOCASE)"
               " AND (?2 = '' OR m.name = ?2 COLLATE NOCASE) ORDER BY m.name";
    case MetaDataKind::ProviderParams: // providers take no parameters
        return EmptyParameterListing();
    case MetaDataKind::ProviderPrimeFields:
        // This kind has no "?1 = ''" clause, so an empty name matches no table and yields no rows.
        return "SELECT p.name AS FIELD_NAME FROM sqlite_master m"
               " JOIN pragma_table_info(m.name, 'main') p WHERE " +
               tables + " AND m.name = ?1 COLLATE NOCASE AND p.pk > 0 ORDER BY p.pk";
    case MetaDataKind::ProviderUpdateTables:
        return "SELECT m.name AS PROVIDER_NAME, m.name AS UPDATE_TABLE FROM sqlite_master m"
               " WHERE " +
               tables + " AND (?1 = '' OR m.name = ?1 COLLATE NOCASE) ORDER BY m.name";
    default:
        return {};
    }
}

} // namespace

std::string SqliteCatalogueQuery(int kind) {
    return CatalogueQuery(kind, ObjectQuery, ProviderQuery);
}

} // namespace oxel::server
