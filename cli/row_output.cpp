/*
 * Formats result rows for the commands into a pending text buffer, which goes to the stream in
 * pieces of at least 64 KiB. A RowWriter is built once per result with the column names, and the
 * constructor writes the header (or JSON's opening bracket). Row is then called for each row and
 * Finish once at the end. CSV, TSV and JSON rows are appended and flushed as they come. Table rows
 * are kept as escaped texts in m_table until Finish knows each column's width.
 */
#include "cli/row_output.h"

#include "encoding/string_utils.h"

#include <QByteArray>
#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace oxel::cli {

namespace {

/// Text written out at once, so that large results stream.
constexpr std::size_t outputChunk = 64 * 1024;

// Quotes the value when it is empty or holds a comma, quote, CR or LF, and doubles inner quotes.
// So a"b becomes "a""b", while abc stays as it is.
void AppendCsv(std::string& line, std::string_view value) {
    // Empty text is quoted, so that it differs from NULL's empty cell.
    if (!value.empty() && value.find_first_of(",\"\r\n") == std::string_view::npos) {
        line += value;
        return;
    }
    line += '"';
    for (const char c : value) {
        line += c;
        if (c == '"') {
            line += '"';
        }
    }
    line += '"';
}

// Qt's toBase64 uses the standard alphabet with = padding, and JSON rows use it for byte cells.
std::string Base64(std::string_view bytes) {
    const QByteArray encoded =
        QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())).toBase64();
    return encoded.toStdString();
}

/// Characters on a terminal: UTF-8 continuation bytes take no column.
std::size_t DisplayWidth(std::string_view text) {
    // Counts every byte not of the form 10xxxxxx, one column per UTF-8 code point. For example,
    // "é" as C3 A9 counts 1.
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// CSV and JSON default to empty; JSON rows never print this text anyway.
std::string DefaultNull(OutputFormat format) {
    switch (format) {
    case OutputFormat::Tsv:
        return "\\N";
    case OutputFormat::Table:
        return "NULL";
    default:
        return "";
    }
}

} // namespace

// Backslash is doubled, so an escaped tab \t stays distinct from a literal backslash followed by
// t. Bytes from 0x80 up pass unchanged, which keeps UTF-8 intact.
std::string EscapeControls(std::string_view text) {
    std::string line;
    line.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '\\':
            line += "\\\\";
            break;
        case '\t':
            line += "\\t";
            break;
        case '\r':
            line += "\\r";
            break;
        case '\n':
            line += "\\n";
            break;
        default:
            if (byte < 0x20 || byte == 0x7f) {
                // Holds the four characters \xHH plus the terminating NUL.
                char escaped[5];
                std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
                line += escaped;
            } else {
                line += c;
            }
        }
    }
    return line;
}

// m_format is declared before m_null, so DefaultNull already sees the chosen format. A table is
// the default only when terminal is true.
RowWriter::RowWriter(std::ostream& out, const OutputOptions& options, bool terminal,
                     std::vector<std::string> columns)
    : m_out(out),
      m_format(options.format.value_or(terminal ? OutputFormat::Table : OutputFormat::Csv)),
      m_header(options.header), m_null(options.nullText.value_or(DefaultNull(m_format))),
      m_columns(std::move(columns)) {
    if (m_format == OutputFormat::Json) {
        // An object keeps one value per key: a repeated name must not hide a cell.
        for (const std::string& column : m_columns) {
            std::string key = column;
            // Columns a, a, a get the keys a, a:2 and a:3; numbering goes on while the candidate
            // key is already taken.
            for (int n = 2; std::find(m_keys.begin(), m_keys.end(), key) != m_keys.end(); ++n) {
                key = column + ':' + std::to_string(n);
            }
            m_keys.push_back(key);
        }
        // JSON ignores the header option, and the bracket waits in m_pending with the rows.
        m_pending.push_back('[');
    } else if (m_header) {
        std::vector<Cell> names;
        for (const std::string& column : m_columns) {
            names.push_back({column, CellKind::Text});
        }
        // For a table, this only stores the names as m_table's first line. For CSV and TSV, the
        // header goes straight into m_pending.
        AppendLine(names);
    }
}

void RowWriter::AppendField(const Cell& cell) {
    // The null text goes out as given (unless CSV must quote it): "" or \N stays apart from
    // any text.
    if (cell.kind == CellKind::Null) {
        // In CSV, an empty null text stays an unquoted empty cell, which AppendCsv never produces
        // for text.
        if (m_format == OutputFormat::Csv && !m_null.empty()) {
            AppendCsv(m_pending, m_null);
        } else {
            m_pending += m_null;
        }
        return;
    }
    // Bytes are shown as hex in CSV, TSV and tables; JSON rows take another path in Row.
    const std::string hex = cell.kind == CellKind::Bytes ? BytesToHex(cell.value) : "";
    const std::string_view text = cell.kind == CellKind::Bytes ? hex : cell.value;
    if (m_format == OutputFormat::Csv) {
        AppendCsv(m_pending, text);
    } else {
        // TSV and table cells are escaped, so a tab or newline in a value cannot break the line or
        // the columns.
        m_pending += EscapeControls(text);
    }
}

void RowWriter::AppendLine(const std::vector<Cell>& cells) {
    // Here m_pending serves as scratch for each cell and is moved out and cleared, so it holds
    // nothing between table rows.
    if (m_format == OutputFormat::Table) {
        std::vector<std::string> line;
        for (const Cell& cell : cells) {
            AppendField(cell);
            line.push_back(std::move(m_pending));
            m_pending.clear();
        }
        m_table.push_back(std::move(line));
        return;
    }
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) {
            m_pending += m_format == OutputFormat::Tsv ? '\t' : ',';
        }
        AppendField(cells[i]);
    }
    m_pending += '\n';
}

void RowWriter::Row(const std::vector<Cell>& cells) {
    ++m_rows;
    if (m_format == OutputFormat::Json) {
        nlohmann::ordered_json object = nlohmann::ordered_json::object();
        // Cells beyond the column count are dropped. A Null cell leaves the null value that
        // operator[] created.
        for (std::size_t i = 0; i < cells.size() && i < m_keys.size(); ++i) {
            const Cell& cell = cells[i];
            auto& value = object[m_keys[i]];
            if (cell.kind == CellKind::Bytes) {
                value = Base64(cell.value);
            } else if (cell.kind == CellKind::Text) {
                value = cell.value;
            }
        }
        // A comma precedes every object but the first, so the array closes without a trailing one.
        m_pending += m_rows == 1 ? "\n" : ",\n";
        m_pending += object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } else {
        AppendLine(cells);
    }
    // Writes only once 64 KiB are pending, so output streams without a write per row.
    Flush(false);
}

void RowWriter::Flush(bool always) {
    if (always || m_pending.size() >= outputChunk) {
        m_out.write(m_pending.data(), static_cast<std::streamsize>(m_pending.size()));
        m_pending.clear();
    }
}

void RowWriter::Finish() {
    if (m_format == OutputFormat::Json) {
        // An empty result closes as [] right after the opening bracket.
        m_pending += m_rows == 0 ? "]\n" : "\n]\n";
    } else if (m_format == OutputFormat::Table) {
        std::vector<std::size_t> widths;
        for (const auto& line : m_table) {
            // Widths come from every stored line, header included. A row shorter than others has
            // no cells for the missing columns.
            widths.resize(std::max(widths.size(), line.size()));
            for (std::size_t i = 0; i < line.size(); ++i) {
                widths[i] = std::max(widths[i], DisplayWidth(line[i]));
            }
        }
        for (std::size_t row = 0; row < m_table.size(); ++row) {
            const auto& line = m_table[row];
            for (std::size_t i = 0; i < line.size(); ++i) {
                m_pending += line[i];
                // Each cell is padded to its column's width plus a two-space gap. For a width of
                // 3, "ab" gets 3 spaces.
                m_pending.append(widths[i] - DisplayWidth(line[i]) + 2, ' ');
            }
            // Trims the padding after the last cell. The search stops at the previous newline, so
            // earlier lines are untouched.
            m_pending.erase(m_pending.find_last_not_of(' ') + 1);
            m_pending += '\n';
            // Under the header goes a dashed rule per column, joined by two spaces. Widths 3 and 5
            // give "---  -----".
            if (row == 0 && m_header) {
                for (std::size_t i = 0; i < widths.size(); ++i) {
                    m_pending.append(widths[i], '-');
                    m_pending += i + 1 < widths.size() ? "  " : "\n";
                }
            }
            Flush(false);
        }
        m_table.clear();
    }
    // Everything left goes out, whatever its size.
    Flush(true);
}

} // namespace oxel::cli
