#pragma once

#include <QModelIndexList>
#include <QString>

class QIODevice;

namespace oxel::app {

class DataSetModel;

enum class ExportFormat { Csv, Json };

/// The rows of a grid's model, all of them in the grid's order (the filter applied), as CSV:
/// a header line of field names, then one line per row, CR LF line ends, fields quoted as
/// RFC 4180 says (when they hold a comma, a quote or a line break; quotes doubled). NULL is an
/// empty field, a binary blob its bytes in Base64.
void WriteCsv(const DataSetModel& model, QIODevice& output);
/// The same rows as a JSON array of objects, field name to value: numbers and booleans as
/// JSON numbers and booleans, NULL as null, dates and texts as strings, binary blobs as Base64
/// strings.
void WriteJson(const DataSetModel& model, QIODevice& output);
/// Writes file whole or not at all; throws Exception "Cannot write <file>: <reason>".
void ExportToFile(const DataSetModel& model, const QString& file, ExportFormat format);
/// The selected cells as lines of tab-separated values, for the clipboard: one line per
/// selected row, one field per column between the leftmost and rightmost selected ones (empty
/// where a cell is not selected). Tabs and line breaks inside values become spaces.
QString SelectionAsText(const DataSetModel& model, const QModelIndexList& cells);

} // namespace oxel::app
