#pragma once

#include "dataset/framework/data_source.h"
#include "platform/variant.h"

#include <QAbstractTableModel>
#include <QString>
#include <vector>

namespace oxel {
class Field;
class TOxelCustomDataSet;
} // namespace oxel

namespace oxel::app {

/// A table model over an in-memory dataset, for grids: one row per record the filter lets
/// through, in the dataset's current order, one column per visible field.
///
/// Rows are read by position straight from the record store (VisibleRecord), so the dataset's
/// cursor never moves and a grid over a few hundred thousand rows scrolls without walking them.
/// The model follows the dataset through a data link: an open, close, new rows, a new order or
/// filter resets it. NULL shows as a greyed "NULL"; a binary blob as its size.
class DataSetModel : public QAbstractTableModel, private DataLink {
public:
    /// What a cell holds, apart from its text.
    enum class CellKind { Value, Null, Blob };

    explicit DataSetModel(DataSource& source, QObject* parent = nullptr);
    ~DataSetModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    /// The field shown in column; nullptr outside the columns.
    Field* ColumnField(int column) const;
    /// The column's value in the record at row, typed; a binary blob gives its bytes. Null
    /// outside the rows. Throws what the dataset throws.
    Variant Value(int row, int column) const;
    /// True for a blob column whose content is not text.
    bool IsBinaryColumn(int column) const;
    /// Reads the dataset's shape again (also done on every dataset event that needs it).
    void Reload();

private:
    struct Cell {
        QString text;
        CellKind kind = CellKind::Value;
    };

    // DataLink
    void ActiveChanged() override { Reload(); }
    void DataSetChanged() override { Reload(); }
    void DataSetScrolled() override {}
    void LayoutChanged() override { Reload(); }
    void RecordChanged(Field*) override;

    TOxelCustomDataSet* DataSetOf() const;
    /// The cells of row, read once and kept until the next row or reset.
    const std::vector<Cell>& RowCells(int row) const;

    std::vector<Field*> m_columns;
    /// The columns' titles, kept apart from the field objects: a closing dataset frees those
    /// before the model hears of it, and views ask for titles while the model resets.
    std::vector<QString> m_titles;
    int m_rows = 0;
    mutable int m_cachedRow = -1;
    mutable std::vector<Cell> m_cachedCells;
};

/// The text a blob cell shows: "(blob, 1234 bytes)".
QString BlobSizeText(qint64 bytes);

} // namespace oxel::app
