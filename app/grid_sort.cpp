/*
 * Sorts a dataset for the grid through a single index named IndexName. Apply always removes that
 * index first. Then, unless the direction is None, it adds a new index on the given field and
 * selects it. Next gives the direction for the following header click.
 */
#include "app/grid_sort.h"

#include "dataset/custom_data_set.h"
#include "dataset/indexes.h"

namespace oxel::app {

void GridSort::Apply(TOxelCustomDataSet& dataSet, const std::string& field,
                     SortDirection direction) {
    Remove(dataSet);
    if (direction == SortDirection::None) {
        return;
    }
    TOxelIndex& index = dataSet.Indexes().Add();
    try {
        index.SetName(IndexName);
        index.SetOptions(direction == SortDirection::Descending ? TOxelIndexOptions{ioDescending}
                                                                : TOxelIndexOptions{});
        index.SetFields(field);
        dataSet.SetIndexName(IndexName);
    } catch (...) {
        // A failure while setting up the index removes it again, so no half-made index is left
        // selected.
        Remove(dataSet);
        throw;
    }
    dataSet.OrderChanged();
}

void GridSort::Remove(TOxelCustomDataSet& dataSet) {
    TOxelIndexes& indexes = dataSet.Indexes();
    // Walking backwards keeps the remaining positions valid as Delete removes entries.
    for (int i = indexes.Count() - 1; i >= 0; --i) {
        if (indexes[i].Name() == IndexName) {
            if (indexes.SelectedIndex() == i) {
                dataSet.SetIndexName("");
            }
            indexes.Delete(i);
        }
    }
    dataSet.OrderChanged();
}

SortDirection GridSort::Next(SortDirection direction) {
    switch (direction) {
    case SortDirection::None:
        return SortDirection::Ascending;
    case SortDirection::Ascending:
        return SortDirection::Descending;
    case SortDirection::Descending:
        break;
    }
    return SortDirection::None;
}

} // namespace oxel::app
