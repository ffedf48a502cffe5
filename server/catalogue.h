#pragma once

// What the catalogue listings of every database share: the listings a database has nothing
// for, in SQL both SQLite and PostgreSQL read.

#include <string>

namespace oxel::server {

/// Answers one kind of catalogue request with a query; "" for a kind it does not list.
using ListingQuery = std::string (*)(int kind);

/// The query of the first listing that answers kind. A kind none of them answers gets an empty
/// listing with the columns a client reads from it: PROCEDURE_NAME (stored procedures), the
/// parameter columns (procedure parameters), "Junk" (parameters of an unknown business
/// object), FIELD_NAME (a business object's prime fields), NAME otherwise.
std::string CatalogueQuery(int kind, ListingQuery objects, ListingQuery providers);

/// A listing of providers' parameters: its columns and no rows.
std::string EmptyParameterListing();

} // namespace oxel::server
