#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace oxel {
class TOxelClientDataSet;
} // namespace oxel

namespace oxel::app {

/// What a run of the workbench's dataset gave.
struct QueryOutcome {
    /// Rows returned (a select) or affected (a statement).
    std::int64_t rows = 0;
    std::int64_t milliseconds = 0;
    /// Fetching stopped on request; the rows loaded so far stay.
    bool cancelled = false;
};

/// Runs the workbench's SQL on its dataset and reports: a select opens the dataset and loads
/// its rows in packets, a statement executes. Knows nothing of windows.
class QueryRunner {
public:
    /// Rows per packet: the first rows show at once and a long load can be stopped between
    /// packets.
    static constexpr std::int32_t PacketRows = 5000;
    /// Called after each packet with the rows loaded so far; false stops fetching.
    using Progress = std::function<bool(std::int64_t rowsLoaded)>;

    explicit QueryRunner(TOxelClientDataSet& dataSet) : m_dataSet(dataSet) {}

    /// The dataset's SQL := sql, then close and open, then the further packets while progress
    /// says to go on. Throws what the dataset throws.
    QueryOutcome Select(const std::string& sql, const Progress& progress = {});
    /// The dataset's SQL := sql, then ExecSQL.
    QueryOutcome Execute(const std::string& sql);

    /// Whether sql is taken for a statement that returns rows: its first word, after blanks,
    /// opening parentheses and comments, is SELECT, WITH, VALUES, PRAGMA or EXPLAIN (any case).
    static bool ReturnsRows(std::string_view sql);

private:
    /// The filter and the grid's sort index of the last result go; the next result may have
    /// other fields.
    void ForgetViewSettings();

    TOxelClientDataSet& m_dataSet;
};

/// The time text beside a row count: " (35 ms)", or " (35 ms, stopped)" after a cancel.
std::string ElapsedText(const QueryOutcome& outcome);

} // namespace oxel::app
