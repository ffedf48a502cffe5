/*
 * Turns a DataSetModel's rows into CSV, JSON or tab-separated clipboard text. WriteCsv and
 * WriteJson walk the model row by row and format each cell through PlainText or JsonValue. They
 * push the pieces into a Writer, which buffers them and writes to the QIODevice in chunks of about
 * 64 KiB. ExportToFile wraps either writer in a QSaveFile, so the target is replaced only on
 * commit, and turns any failure into one Exception carrying the file name. SelectionAsText works
 * from the selected indexes rather than from whole rows.
 */
#include "app/grid_export.h"

#include "app/data_set_model.h"
#include "dataset/framework/field.h"
#include "platform/exceptions.h"

#include <QByteArray>
#include <QIODevice>
#include <QSaveFile>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>
#include <string>

namespace oxel::app {

namespace {

/// Gathers output and hands it to the device in large pieces.
class Writer {
public:
    explicit Writer(QIODevice& output) : m_output(output) {}
    // The last partial buffer is written when the Writer goes out of scope, so callers need not
    // call Flush.
    ~Writer() { Flush(); }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    void Put(std::string_view text) {
        m_buffer.append(text);
        if (m_buffer.size() >= flushSize) {
            Flush();
        }
    }
    void Flush() {
        if (!m_buffer.empty() &&
            m_output.write(m_buffer.data(), static_cast<qint64>(m_buffer.size())) < 0) {
            // The buffer is cleared before throwing so that the destructor's Flush during
            // unwinding finds nothing to write.
            m_buffer.clear();
            throw Exception(m_output.errorString().toStdString());
        }
        m_buffer.clear();
    }

private:
    static constexpr std::size_t flushSize = 64 * 1024;
    QIODevice& m_output;
    std::string m_buffer;
};

std::string Base64(const std::string& bytes) {
    return QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()))
        .toBase64()
        .toStdString();
}

/// A value as text: binary blobs in Base64, NULL as "".
std::string PlainText(const DataSetModel& model, const Variant& value, int column) {
    if (value.IsNull() || value.IsEmpty()) {
        return {};
    }
    // Binary columns go through Base64 so that arbitrary bytes stay printable in text output.
    return model.IsBinaryColumn(column) ? Base64(value.AsString()) : value.AsString();
}

std::string CsvField(const std::string& text) {
    // Only text holding a comma, quote, CR or LF is quoted; a"b becomes "a""b".
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        return text;
    }
    std::string quoted = "\"";
    for (const char c : text) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + '"';
}

std::string JsonString(const std::string& text) {
    // Texts reach JSON as valid UTF-8: bytes that are not become U+FFFD.
    const QByteArray utf8 = QString::fromStdString(text).toUtf8();
    std::string quoted = "\"";
    for (const char c : utf8) {
        switch (c) {
        case '"':
            quoted += "\\\"";
            break;
        case '\\':
            quoted += "\\\\";
            break;
        case '\n':
            quoted += "\\n";
            break;
        case '\r':
            quoted += "\\r";
            break;
        case '\t':
            quoted += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(c));
                quoted += escape;
            } else {
                quoted += c;
            }
        }
    }
    return quoted + '"';
}

std::string JsonValue(const DataSetModel& model, const Variant& value, int column) {
    switch (value.Type()) {
    case VarType::Empty:
    case VarType::Null:
        return "null";
    case VarType::Boolean:
        return value.AsBoolean() ? "true" : "false";
    case VarType::SmallInt:
    case VarType::Word:
    case VarType::Integer:
    case VarType::Int64:
        return std::to_string(value.AsInt64());
    case VarType::Double: {
        const double number = value.AsDouble();
        // JSON has no NaN or infinity, so those values become null.
        if (!std::isfinite(number)) {
            return "null";
        }
        char digits[32];
        // to_chars writes the shortest text that reads back as the same double.
        const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
        return std::string(digits, end);
    }
    case VarType::DateTime:
    case VarType::String:
        break;
    }
    // Dates and strings reach here and are written as quoted JSON strings.
    return JsonString(PlainText(model, value, column));
}

std::string FieldName(const DataSetModel& model, int column) {
    const Field* field = model.ColumnField(column);
    return field ? field->FieldName() : std::string();
}

} // namespace

void WriteCsv(const DataSetModel& model, QIODevice& output) {
    Writer writer(output);
    const int columns = model.columnCount();
    for (int column = 0; column < columns; ++column) {
        writer.Put(column > 0 ? "," : "");
        writer.Put(CsvField(FieldName(model, column)));
    }
    writer.Put("\r\n");
    for (int row = 0; row < model.rowCount(); ++row) {
        for (int column = 0; column < columns; ++column) {
            writer.Put(column > 0 ? "," : "");
            writer.Put(CsvField(PlainText(model, model.Value(row, column), column)));
        }
        writer.Put("\r\n");
    }
}

void WriteJson(const DataSetModel& model, QIODevice& output) {
    Writer writer(output);
    const int columns = model.columnCount();
    std::vector<std::string> keys;
    for (int column = 0; column < columns; ++column) {
        // Each key is quoted once here rather than again for every row.
        keys.push_back(JsonString(FieldName(model, column)) + ": ");
    }
    writer.Put("[");
    for (int row = 0; row < model.rowCount(); ++row) {
        writer.Put(row > 0 ? ",\n  {" : "\n  {");
        for (int column = 0; column < columns; ++column) {
            writer.Put(column > 0 ? ", " : "");
            writer.Put(keys[static_cast<std::size_t>(column)]);
            writer.Put(JsonValue(model, model.Value(row, column), column));
        }
        writer.Put("}");
    }
    // Gives "[]\n" when there are no rows; otherwise it ends the last object's line before the
    // closing bracket.
    writer.Put(model.rowCount() > 0 ? "\n]\n" : "]\n");
}

void ExportToFile(const DataSetModel& model, const QString& file, ExportFormat format) {
    QSaveFile output(file);
    const auto fail = [&](const QString& reason) {
        throw Exception("Cannot write " + file.toStdString() + ": " + reason.toStdString());
    };
    if (!output.open(QIODevice::WriteOnly)) {
        fail(output.errorString());
    }
    try {
        if (format == ExportFormat::Csv) {
            WriteCsv(model, output);
        } else {
            WriteJson(model, output);
        }
    } catch (const std::exception& error) {
        // Discards what was written, so the file on disk is left as it was.
        output.cancelWriting();
        fail(QString::fromStdString(error.what()));
    }
    if (!output.commit()) {
        fail(output.errorString());
    }
}

QString SelectionAsText(const DataSetModel& model, const QModelIndexList& cells) {
    if (cells.isEmpty()) {
        return {};
    }
    std::set<std::pair<int, int>> selected;
    std::set<int> rows;
    int left = cells.front().column();
    int right = left;
    for (const QModelIndex& cell : cells) {
        selected.emplace(cell.row(), cell.column());
        rows.insert(cell.row());
        left = std::min(left, cell.column());
        right = std::max(right, cell.column());
    }
    QStringList lines;
    // Rows come out in ascending order from the set, and each spans every column from left to
    // right; cells (0,1) and (2,3) give two lines, "v\t\t" and "\t\tv".
    for (const int row : rows) {
        QStringList fields;
        for (int column = left; column <= right; ++column) {
            QString text;
            if (selected.contains({row, column})) {
                const Variant value = model.Value(row, column);
                // A non-null binary value shows its byte count through BlobSizeText instead of its
                // bytes.
                text = model.IsBinaryColumn(column) && !value.IsNull()
                           ? BlobSizeText(static_cast<qint64>(value.AsString().size()))
                           : QString::fromStdString(PlainText(model, value, column));
                text.replace('\t', ' ').replace('\r', ' ').replace('\n', ' ');
            }
            fields << text;
        }
        lines << fields.join('\t');
    }
    return lines.join('\n') + '\n';
}

} // namespace oxel::app
