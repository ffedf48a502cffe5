#pragma once

#include "dataset/custom_data_set.h"

#include <array>
#include <string>
#include <vector>

namespace oxel {
class DataSet;
} // namespace oxel

namespace oxel::app {

/// The field manager's rows over a dataset, without a window: one row per field (its number
/// from 1, name, TFieldType identifier, "Yes" or "No" to include it, and its current text),
/// kept in an in-memory dataset so that the grid shows it through DataSetModel.
class FieldManager {
public:
    static constexpr std::array<const char*, 5> Headings = {"#", "Field Name", "Data Type",
                                                            "Include", "Data"};
    enum Column { colNumber, colName, colType, colInclude, colData };

    /// Reads the fields of source (its current record gives the texts; none when closed).
    explicit FieldManager(DataSet& source);

    /// The grid's rows, in grid order.
    TOxelDataSet& Rows() { return m_rows; }
    int RowCount();
    std::string Cell(int row, int column);

    /// Double click: the row's Include cell flips between "Yes" and "No".
    void ToggleInclude(int row);
    void IncludeAll() { SetAll(true); }
    void ExcludeAll() { SetAll(false); }
    /// A row dragged onto another: the two rows exchange their cells. Rows outside the grid
    /// and a row dropped on itself change nothing.
    void ExchangeRows(int a, int b);
    /// The names of the rows whose Include reads "Yes", in grid order, joined by ",".
    std::string Result();

private:
    void SetAll(bool include);
    void SetCell(int row, int column, const std::string& text);
    bool ValidRow(int row);

    TOxelDataSet m_rows;
};

/// The names a Result holds, in its order; none for "".
std::vector<std::string> ChosenNames(const std::string& names);

/// The TFieldType identifier of a type ("ftString"); "ftUnknown" outside the enumeration.
std::string FieldTypeIdentifier(int fieldType);

} // namespace oxel::app
