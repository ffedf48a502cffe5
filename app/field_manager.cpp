/*
 * Builds a grid-ready list of a dataset's fields in an in-memory TOxelDataSet and then edits that
 * list in place. The constructor copies into m_rows each field's number, name, type identifier, an
 * Include flag of "Yes" and its clipped current text. Every later read or write goes through Cell
 * and SetCell, which move m_rows to record row + 1 before touching it. ToggleInclude, SetAll and
 * ExchangeRows change only those cells, and Result reads the Include and name columns back in
 * record order. ChosenNames splits that result up again.
 */
#include "app/field_manager.h"

#include "dataset/framework/field.h"
#include "platform/field_type.h"

#include <algorithm>

namespace oxel::app {

namespace {

// Indexed by field type value, so FieldTypeIdentifier(1) gives "ftString"; the array's length
// follows MaxFieldType.
constexpr std::array<const char*, MaxFieldType + 1> typeIdentifiers = {
    "ftUnknown",    "ftString",     "ftSmallint", "ftInteger",     "ftWord",      "ftBoolean",
    "ftFloat",      "ftCurrency",   "ftBCD",      "ftDate",        "ftTime",      "ftDateTime",
    "ftBytes",      "ftVarBytes",   "ftAutoInc",  "ftBlob",        "ftMemo",      "ftGraphic",
    "ftFmtMemo",    "ftParadoxOle", "ftDBaseOle", "ftTypedBinary", "ftCursor",    "ftFixedChar",
    "ftWideString", "ftLargeint",   "ftADT",      "ftArray",       "ftReference", "ftDataSet",
    "ftOraBlob",    "ftOraClob",    "ftVariant",  "ftInterface",   "ftIDispatch", "ftGuid"};

constexpr const char* yes = "Yes";
constexpr const char* no = "No";
/// Longest text kept in a cell; a field's current text may be a whole memo.
constexpr int cellSize = 255;

// Cuts text to its first cellSize bytes, so a 300-character memo keeps 255; shorter text is
// returned unchanged.
std::string Clipped(std::string text) {
    if (text.size() > static_cast<std::size_t>(cellSize)) {
        text.resize(cellSize);
    }
    return text;
}

/// The field's text in the current record; "" for a closed or empty dataset, a blob, or a
/// value that cannot be read as text.
std::string CurrentText(DataSet& source, const Field& field) {
    // With Bof and Eof both true there is no current record to read.
    if (!source.Active() || (source.Bof() && source.Eof()) || field.IsBlob()) {
        return {};
    }
    // A field whose AsString throws leaves its Data cell empty instead of stopping the whole
    // listing.
    try {
        return Clipped(field.AsString());
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace

std::string FieldTypeIdentifier(int fieldType) {
    return fieldType >= 0 && fieldType <= MaxFieldType ? typeIdentifiers[fieldType] : "ftUnknown";
}

FieldManager::FieldManager(DataSet& source) {
    m_rows.SetName("FieldManagerRows");
    m_rows.AddFastField(Headings[colNumber], ftInteger, 0);
    m_rows.AddFastField(Headings[colName], ftString, cellSize);
    m_rows.AddFastField(Headings[colType], ftString, 20);
    m_rows.AddFastField(Headings[colInclude], ftString, 3);
    m_rows.AddFastField(Headings[colData], ftString, cellSize);
    m_rows.Open();
    int number = 0;
    for (Field* field : source.Fields()) {
        // Pre-increment numbers the rows from 1, and every field starts out included.
        m_rows.AppendRecord({Variant(++number), Variant(field->FieldName()),
                             Variant(FieldTypeIdentifier(field->DataType())), Variant(yes),
                             Variant(CurrentText(source, *field))});
    }
    m_rows.First();
}

int FieldManager::RowCount() {
    return m_rows.RecordCount();
}

bool FieldManager::ValidRow(int row) {
    return row >= 0 && row < RowCount();
}

std::string FieldManager::Cell(int row, int column) {
    if (!ValidRow(row) || column < 0 || column >= static_cast<int>(Headings.size())) {
        return {};
    }
    // Records are numbered from 1, so grid row 0 is record 1; the dataset's current record is left
    // on that row.
    m_rows.SetRecNo(row + 1);
    return m_rows.Fields()[column]->AsString();
}

void FieldManager::SetCell(int row, int column, const std::string& text) {
    m_rows.SetRecNo(row + 1);
    m_rows.Edit();
    m_rows.Fields()[column]->SetAsString(text);
    m_rows.Post();
}

void FieldManager::ToggleInclude(int row) {
    if (ValidRow(row)) {
        SetCell(row, colInclude, Cell(row, colInclude) == yes ? no : yes);
    }
}

void FieldManager::SetAll(bool include) {
    for (int row = 0; row < RowCount(); ++row) {
        SetCell(row, colInclude, include ? yes : no);
    }
}

void FieldManager::ExchangeRows(int a, int b) {
    if (a == b || !ValidRow(a) || !ValidRow(b)) {
        return;
    }
    // Both texts are read before either is written, because SetCell on row a overwrites what Cell
    // would read next.
    for (int column = 0; column < static_cast<int>(Headings.size()); ++column) {
        const std::string first = Cell(a, column);
        const std::string second = Cell(b, column);
        SetCell(a, column, second);
        SetCell(b, column, first);
    }
}

std::string FieldManager::Result() {
    std::string names;
    for (int row = 0; row < RowCount(); ++row) {
        // Rows A "Yes", B "No" and C "Yes" give "A,C"; a comma goes only between names.
        if (Cell(row, colInclude) == yes) {
            names += (names.empty() ? "" : ",") + Cell(row, colName);
        }
    }
    return names;
}

std::vector<std::string> ChosenNames(const std::string& names) {
    std::vector<std::string> chosen;
    // For "a,b": find gives 1, "a" is taken and start becomes 2; find then fails, comma becomes
    // size 3, "b" is taken, and start 4 ends the loop. A trailing comma yields a final empty name,
    // and "" yields no names at all.
    for (std::size_t start = 0; start <= names.size() && !names.empty();) {
        const std::size_t comma = std::min(names.find(',', start), names.size());
        chosen.push_back(names.substr(start, comma - start));
        start = comma + 1;
    }
    return chosen;
}

} // namespace oxel::app
