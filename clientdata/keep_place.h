#pragma once

#include "dataset/framework/data_set.h"

namespace oxel {

/// Saves a dataset's current record and Filtered, switches the filter off and disables the
/// controls; puts them back, in that order, on every exit path.
class KeepPlace {
public:
    explicit KeepPlace(DataSet& dataSet);
    KeepPlace(const KeepPlace&) = delete;
    KeepPlace& operator=(const KeepPlace&) = delete;
    ~KeepPlace();

private:
    DataSet& m_dataSet;
    Bookmark m_bookmark;
    bool m_filtered = false;
};

/// Saves a dataset's current row and disables its controls; puts them back on every exit
/// path. Nothing for nullptr.
class KeepRow {
public:
    explicit KeepRow(DataSet* dataSet);
    KeepRow(const KeepRow&) = delete;
    KeepRow& operator=(const KeepRow&) = delete;
    ~KeepRow();

private:
    DataSet* m_dataSet;
    Bookmark m_bookmark;
};

} // namespace oxel
