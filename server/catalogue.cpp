/*
 * Picks the catalogue query for a request kind: the object listing is asked first, then the
 * provider listing, and a kind neither answers gets a query that has the expected column and no
 * rows.
 */
#include "server/catalogue.h"

#include "messaging/protocol_numbers.h"

namespace oxel::server {

namespace {

/// Text columns named as given, and no row.
std::string EmptyListing(const std::string& column) {
    // WHERE 1 = 0 keeps the column name and type while returning no row.
    return "SELECT CAST('' AS TEXT) AS \"" + column + "\" WHERE 1 = 0";
}

} // namespace

std::string EmptyParameterListing() {
    return "SELECT CAST('' AS TEXT) AS \"PARAM_NAME\", 0 AS \"PARAM_TYPE\", 0 AS \"DATA_TYPE\""
           " WHERE 1 = 0";
}

std::string CatalogueQuery(int kind, ListingQuery objects, ListingQuery providers) {
    // A kind both listings answer gets the objects' query.
    for (const ListingQuery listing : {objects, providers}) {
        if (std::string query = listing(kind); !query.empty()) {
            return query;
        }
    }
    switch (kind) {
    case MetaDataKind::StoredProcs:
        return EmptyListing("PROCEDURE_NAME");
    case MetaDataKind::StoredProcColumns:
        return EmptyParameterListing();
    case MetaDataKind::BusObjectParams: // this server has no business objects
        return EmptyListing("Junk");
    case MetaDataKind::ProviderPrimeFieldsFromBizObject:
        return EmptyListing("FIELD_NAME");
    default:
        return EmptyListing("NAME");
    }
}

} // namespace oxel::server
