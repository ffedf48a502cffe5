/*
 * Adapts an in-memory dataset to a Qt table model. As a data link, the model resets itself through
 * Reload on open, close, data and layout changes, capturing the visible fields, their titles and
 * the visible record count; a changed record only drops the row cache and reports every cell
 * changed. RowCells renders one whole row to text and kind and keeps it until another row is asked
 * for, so data(), called per column and per role, reads each record once. data() turns the cell
 * kind into a grey brush, an italic font or right alignment.
 */
#include "app/data_set_model.h"

#include "dataset/custom_data_set.h"
#include "dataset/framework/field.h"
#include "platform/field_type_traits.h"
#include "platform/memory_stream.h"
#include "platform/scope_guard.h"

#include <QBrush>
#include <QFont>
#include <QPalette>

namespace oxel::app {

namespace {

// Text blobs count as text and show their string; only non-text blob types show as a size.
bool IsBinaryBlob(const Field& field) {
    return IsBlobFieldType(field.DataType()) && !IsTextType(field.DataType());
}

/// Long texts are cut for the grid, which shows one line per cell.
constexpr int shownTextLength = 500;

} // namespace

QString BlobSizeText(qint64 bytes) {
    // For 1234 bytes this gives "(blob, 1234 bytes)".
    return QString("(blob, %1 bytes)").arg(bytes);
}

DataSetModel::DataSetModel(DataSource& source, QObject* parent) : QAbstractTableModel(parent) {
    // The source is attached before Reload so that Reload can reach the dataset through it.
    SetDataSource(&source);
    Reload();
}

DataSetModel::~DataSetModel() {
    // Letting go of the source resets the model: nobody may hear of it any more.
    blockSignals(true);
    SetDataSource(nullptr);
}

TOxelCustomDataSet* DataSetModel::DataSetOf() const {
    // nullptr when no dataset is attached or it is not a custom in-memory dataset; every reader
    // then shows nothing.
    return dynamic_cast<TOxelCustomDataSet*>(GetDataSet());
}

void DataSetModel::Reload() {
    // Clearing between beginResetModel and endResetModel keeps views from asking for columns that
    // are gone; the cache is dropped because a row number may now name another record.
    beginResetModel();
    m_columns.clear();
    m_titles.clear();
    m_rows = 0;
    m_cachedRow = -1;
    m_cachedCells.clear();
    if (TOxelCustomDataSet* dataSet = DataSetOf(); dataSet && dataSet->Active()) {
        for (Field* field : dataSet->Fields()) {
            // Hidden fields get no column, so a column number indexes m_columns, not the dataset's
            // field list.
            if (field->Visible()) {
                m_columns.push_back(field);
                m_titles.push_back(QString::fromStdString(field->DisplayLabel()));
            }
        }
        try {
            m_rows = dataSet->VisibleRecordCount();
        } catch (...) {
            // A filter that fails on a record drops itself; the rows show unfiltered next time.
            m_rows = 0;
        }
    }
    endResetModel();
}

void DataSetModel::RecordChanged(Field*) {
    // Any edit can change the cached row, so the cache is dropped and the whole grid, rows 0 to
    // m_rows - 1 across all columns, is reported changed; with no rows or no columns there is no
    // valid range to report.
    m_cachedRow = -1;
    if (m_rows > 0 && !m_columns.empty()) {
        emit dataChanged(index(0, 0), index(m_rows - 1, columnCount() - 1));
    }
}

int DataSetModel::rowCount(const QModelIndex& parent) const {
    // A flat table: only the invalid root index has rows or columns.
    return parent.isValid() ? 0 : m_rows;
}

int DataSetModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
}

Field* DataSetModel::ColumnField(int column) const {
    return column >= 0 && column < static_cast<int>(m_columns.size())
               ? m_columns[static_cast<std::size_t>(column)]
               : nullptr;
}

bool DataSetModel::IsBinaryColumn(int column) const {
    const Field* field = ColumnField(column);
    return field != nullptr && IsBinaryBlob(*field);
}

Variant DataSetModel::Value(int row, int column) const {
    TOxelCustomDataSet* dataSet = DataSetOf();
    Field* field = ColumnField(column);
    // The record is only looked up when both the dataset and the field exist; a missing record
    // gives Null.
    TOxelDBListItem* record = dataSet && field ? dataSet->VisibleRecord(row) : nullptr;
    if (record == nullptr) {
        return Variant::Null();
    }
    return dataSet->GetStoredFieldValue(*record, *field);
}

const std::vector<DataSetModel::Cell>& DataSetModel::RowCells(int row) const {
    // A cache hit: data() asks once per column and role, and all of them share this row's cells.
    if (row == m_cachedRow) {
        return m_cachedCells;
    }
    // The cache is filled with empty Value cells and marked for this row before reading, so a
    // missing record leaves a row of blank cells cached.
    m_cachedCells.assign(m_columns.size(), Cell{});
    m_cachedRow = row;
    TOxelCustomDataSet* dataSet = DataSetOf();
    TOxelDBListItem* record = dataSet ? dataSet->VisibleRecord(row) : nullptr;
    if (record == nullptr) {
        return m_cachedCells;
    }
    // One copy of the stored record serves every column of the row.
    dataSet->ViewStoredRecord(*record);
    // The guard ends the view on every way out of the loop, including a throw from a field read,
    // which data() then catches.
    ScopeGuard endView([dataSet] { dataSet->EndViewStoredRecord(); });
    for (std::size_t i = 0; i < m_columns.size(); ++i) {
        Field& field = *m_columns[i];
        Cell& cell = m_cachedCells[i];
        if (field.IsNull()) {
            cell.kind = CellKind::Null;
            cell.text = "NULL";
        } else if (IsBinaryBlob(field)) {
            const MemoryStream* content = dataSet->GetBlobStream(field);
            cell.kind = CellKind::Blob;
            // A missing blob stream counts as 0 bytes.
            cell.text = BlobSizeText(content ? content->Size() : 0);
        } else {
            std::string text = field.AsString();
            // Example: a 700-byte string keeps its first 500 bytes plus "...", 503 in all.
            if (text.size() > shownTextLength) {
                text.resize(shownTextLength);
                text += "...";
            }
            cell.text = QString::fromStdString(text);
        }
    }
    return m_cachedCells;
}

QVariant DataSetModel::data(const QModelIndex& index, int role) const {
    // Indexes beyond the current rows or columns give an empty value instead of reaching the
    // cache.
    if (!index.isValid() || index.row() >= m_rows || index.column() >= columnCount()) {
        return {};
    }
    // Other roles return before the row cache is built, so they cost no record read.
    if (role != Qt::DisplayRole && role != Qt::ForegroundRole && role != Qt::FontRole &&
        role != Qt::TextAlignmentRole && role != Qt::EditRole) {
        return {};
    }
    try {
        const Cell& cell = RowCells(index.row())[static_cast<std::size_t>(index.column())];
        switch (role) {
        case Qt::ForegroundRole:
            // NULL and blob cells are greyed; real values keep the view's default colour.
            return cell.kind == CellKind::Value ? QVariant() : QVariant(QBrush(Qt::gray));
        case Qt::FontRole:
            if (cell.kind == CellKind::Null) {
                QFont font;
                font.setItalic(true);
                return font;
            }
            return {};
        case Qt::TextAlignmentRole: {
            // The column was checked against columnCount above, so ColumnField is not null here.
            const TFieldType type = ColumnField(index.column())->DataType();
            const bool number = type == ftSmallint || type == ftInteger || type == ftWord ||
                                type == ftFloat || type == ftCurrency || type == ftBCD ||
                                type == ftAutoInc || type == ftLargeint;
            // Only numeric field types holding a real value align right; a NULL in a number column
            // keeps the default alignment.
            return number && cell.kind == CellKind::Value
                       ? QVariant(int(Qt::AlignRight | Qt::AlignVCenter))
                       : QVariant();
        }
        default:
            // Display and edit roles both get the cell text, cut to 500 bytes where needed.
            return cell.text;
        }
    } catch (...) {
        // Painting cannot fail: a record that cannot be read shows empty.
        m_cachedRow = -1;
        return {};
    }
}

QVariant DataSetModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) {
        return {};
    }
    if (orientation == Qt::Vertical) {
        // Rows are numbered from 1: section 0 shows 1.
        return section + 1;
    }
    // Titles come from m_titles, not from the fields, so a header request during a reset never
    // touches freed field objects.
    return section >= 0 && section < static_cast<int>(m_titles.size())
               ? QVariant(m_titles[static_cast<std::size_t>(section)])
               : QVariant();
}

} // namespace oxel::app
