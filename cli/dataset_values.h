#pragma once

// Dataset values as the dataset commands read them from JSON and print them as CSV.

#include <nlohmann/json_fwd.hpp>
#include <string>

namespace oxel {
class DataSet;
class Field;
} // namespace oxel

namespace oxel::cli {

/// Puts one JSON value into a field: null, true/false for a boolean field, a whole number within
/// the field's range, a number for a float field, or text the field converts. Throws Exception
/// saying why a value does not fit.
void SetJsonValue(Field& field, const nlohmann::json& value);

/// A CSV cell: quoted when it holds a comma, a quote or a line break, or is empty.
std::string Csv(const std::string& value);
/// The field names as a CSV line (CR LF).
std::string CsvHeader(const DataSet& dataSet);
/// The current record: values as their field text, NULL as an empty cell (CR LF).
std::string CsvRow(const DataSet& dataSet);

} // namespace oxel::cli
