#pragma once

#include <string>

namespace oxel::server {

/// The query that answers a catalogue request of the given kind (100 tables .. 125 table
/// fields) from SQLite's own tables. ?1 stands for the object name the client sent and ?2 for
/// its argument ("" for all). Kinds this database has nothing for give an empty listing with a
/// NAME column; parameters of an unknown business object (114) a listing whose first column is
/// "Junk". Server datasets (111) are not listings: they open a provider (providers.h).
std::string SqliteCatalogueQuery(int kind);

} // namespace oxel::server
