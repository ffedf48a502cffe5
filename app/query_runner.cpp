/*
 * Drives the workbench dataset through two paths. Select sets the SQL, drops the old filter and
 * sort, opens with manual packet fetching and fetches packets until the handle is gone, a packet
 * is empty or the progress callback says stop. Execute runs a statement and reports the rows
 * affected. ReturnsRows chooses between the two by the first keyword, and ElapsedText formats the
 * timing of either outcome.
 */
#include "app/query_runner.h"

#include "app/grid_sort.h"
#include "clientdata/client_data_set.h"

#include <QElapsedTimer>
#include <algorithm>
#include <array>
#include <cctype>

namespace oxel::app {

QueryOutcome QueryRunner::Select(const std::string& sql, const Progress& progress) {
    QElapsedTimer timer;
    timer.start();
    m_dataSet.SetSQL(sql);
    m_dataSet.Close();
    ForgetViewSettings();
    // Packets are fetched here, not by the dataset on its own, so that a stop holds: a sort
    // or a move to the last row later does not fetch the rest.
    m_dataSet.SetRowsToReturn(PacketRows);
    m_dataSet.SetAutoFetchPackets(false);
    m_dataSet.Open();
    QueryOutcome outcome;
    // The loop runs while CursorHandle() stays above zero. The callback sees the row count before
    // each further fetch, so its first call gets the rows that Open already loaded.
    while (m_dataSet.CursorHandle() > 0) {
        if (progress && !progress(m_dataSet.RecordCount())) {
            outcome.cancelled = true;
            break;
        }
        // A packet with no rows ends the load even if the handle is still positive.
        if (m_dataSet.FetchNextPacket() == 0) {
            break;
        }
    }
    outcome.rows = m_dataSet.RecordCount();
    outcome.milliseconds = timer.elapsed();
    return outcome;
}

QueryOutcome QueryRunner::Execute(const std::string& sql) {
    QElapsedTimer timer;
    timer.start();
    m_dataSet.SetSQL(sql);
    m_dataSet.ExecSQL();
    // The fields are in order rows, milliseconds, cancelled; an execution is never marked stopped.
    return {m_dataSet.RowsAffected(), timer.elapsed(), false};
}

void QueryRunner::ForgetViewSettings() {
    m_dataSet.SetFilteredFlag(false);
    m_dataSet.SetFilter("");
    GridSort::Remove(m_dataSet);
}

// Example: "  (-- note\n select 1)" skips the blanks, the parenthesis and the comment line, then
// reads "select" up to the space and upper-cases it to SELECT, which is in the list. An unclosed
// comment skips to the end and leaves an empty word, which matches nothing.
bool QueryRunner::ReturnsRows(std::string_view sql) {
    std::size_t i = 0;
    while (i < sql.size()) {
        const char c = sql[i];
        if (std::isspace(static_cast<unsigned char>(c)) || c == '(') {
            ++i;
        } else if (sql.substr(i, 2) == "--") {
            const std::size_t end = sql.find('\n', i);
            i = end == std::string_view::npos ? sql.size() : end + 1;
        } else if (sql.substr(i, 2) == "/*") {
            const std::size_t end = sql.find("*/", i + 2);
            i = end == std::string_view::npos ? sql.size() : end + 2;
        } else {
            break;
        }
    }
    std::string word;
    // Only letters make the word, so "SELECT*" stops at the star and still gives SELECT.
    while (i < sql.size() && std::isalpha(static_cast<unsigned char>(sql[i]))) {
        word += static_cast<char>(std::toupper(static_cast<unsigned char>(sql[i++])));
    }
    constexpr std::array rowKeywords{"SELECT", "WITH", "VALUES", "PRAGMA", "EXPLAIN"};
    return std::find(rowKeywords.begin(), rowKeywords.end(), word) != rowKeywords.end();
}

std::string ElapsedText(const QueryOutcome& outcome) {
    return " (" + std::to_string(outcome.milliseconds) + " ms" +
           (outcome.cancelled ? ", stopped)" : ")");
}

} // namespace oxel::app
