#pragma once

// Rows as the commands print them: CSV, TSV, JSON or an aligned table, with NULL, empty text
// and bytes each told apart, and one value per cell whatever it holds.

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace oxel::cli {

enum class OutputFormat { Csv, Tsv, Json, Table };

/// --format, --header/--no-header, --null.
struct OutputOptions {
    std::optional<OutputFormat> format; ///< default: a table at a terminal, CSV elsewhere
    bool header = true;
    std::optional<std::string> nullText; ///< default: empty (CSV), \N (TSV), NULL (table)
};

enum class CellKind { Text, Null, Bytes };

struct Cell {
    std::string value; ///< the text, or the bytes of a blob
    CellKind kind = CellKind::Text;
};

/// Writes a header and rows in one format. CSV, TSV and JSON go out as they come, a table
/// once its widths are known (Finish).
class RowWriter {
public:
    RowWriter(std::ostream& out, const OutputOptions& options, bool terminal,
              std::vector<std::string> columns);
    RowWriter(const RowWriter&) = delete;
    RowWriter& operator=(const RowWriter&) = delete;

    void Row(const std::vector<Cell>& cells);
    /// Writes what is kept back and ends the output.
    void Finish();
    std::size_t RowCount() const { return m_rows; }

private:
    /// One line of cells (the header's are texts).
    void AppendLine(const std::vector<Cell>& cells);
    void AppendField(const Cell& cell);
    void Flush(bool always);

    std::ostream& m_out;
    OutputFormat m_format;
    bool m_header;
    std::string m_null;
    std::vector<std::string> m_columns;
    std::vector<std::string> m_keys; ///< JSON's: the names, a repeated one numbered ("a:2")
    std::string m_pending;
    std::vector<std::vector<std::string>> m_table; ///< a table's texts, header first
    std::size_t m_rows = 0;
};

/// The text with backslash, tab, CR, LF and other control bytes written as \\, \t, \r, \n and
/// \xHH, so that it takes one line and no tab.
std::string EscapeControls(std::string_view text);

} // namespace oxel::cli
