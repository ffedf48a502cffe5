#pragma once

#include <string>

namespace oxel::server {

/// The PostgreSQL query that answers a catalogue request of the given kind, over the tables of
/// the session's current schema, with the column names of the SQLite listings (sqlite_catalogue.h);
/// ?1 is the object name and ?2 the argument, "" for all. Names match ignoring case.
std::string PostgresCatalogueQuery(int kind);

} // namespace oxel::server
