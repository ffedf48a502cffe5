#pragma once

#include <string>

namespace oxel {
class TOxelCustomDataSet;
} // namespace oxel

namespace oxel::app {

enum class SortDirection { None, Ascending, Descending };

/// The order a grid header click asks for, kept as one index of the dataset ("GridSort"), so
/// that the rows are ordered in memory and the server is not asked again.
struct GridSort {
    static constexpr const char* IndexName = "GridSort";

    /// Orders the dataset by field in direction (None: back to the order the rows came in).
    /// Throws the dataset's error for a field it cannot order by; the order then stays as it
    /// was.
    static void Apply(TOxelCustomDataSet& dataSet, const std::string& field,
                      SortDirection direction);
    /// Drops the index; the rows keep the order they came in.
    static void Remove(TOxelCustomDataSet& dataSet);
    /// A header's next click: none, ascending, descending, none again.
    static SortDirection Next(SortDirection direction);
};

} // namespace oxel::app
