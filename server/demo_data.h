#pragma once

#include <filesystem>

namespace oxel::server {

class Database;

/// Fills a database that has no tables yet with a small company: departments, 60 employees
/// and their orders (with a blob column). A database with tables is left as it is; returns
/// whether it was filled.
bool FillDemoDatabase(Database& db);

/// Puts "autoexec.bat" into the files folder unless it is there already.
void WriteDemoFiles(const std::filesystem::path& folder);

} // namespace oxel::server
