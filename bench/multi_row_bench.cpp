// The multi-row select (1010) of 200,000 rows of mixed types from zephnet-server on loopback:
// `zephnet multi` end to end beside `sqlite3 -csv` of the same query on the same file; the
// peak memory of zephnet beside the size of that CSV text (the ratio is the text's size over
// the peak, so the goal of 0.25 is a peak of at most 4 times the text); and the feature
// tester's multi-row page filled with the rows beside the same request without the page.

#include "app/feature_tester.h"
#include "bench/comparison.h"
#include "bench/loopback_server.h"
#include "bench/program_run.h"
#include "encoding/param_list.h"
#include "messaging/client_socket.h"
#include "messaging/protocol_numbers.h"

#include <QApplication>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProcess>
#include <benchmark/benchmark.h>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int rowCount = 200000;
constexpr const char* query = "select * from mixed";

/// Integers, text (some with commas), reals, dates, date-times, booleans, 64-bit integers and a
/// text column that is NULL in every fifth row.
const char* const tableScript =
    "create table mixed (id integer primary key, name varchar(40), amount real, born date, "
    "stamp datetime, active boolean, big bigint, note text);\n"
    "with recursive n(i) as (select 1 union all select i + 1 from n where i < 200000)\n"
    "insert into mixed select i, 'name ' || i || case when i % 7 = 0 then ', with comma' "
    "else '' end, i * 1.25 + 0.5, date('2000-01-01', '+' || (i % 9000) || ' days'), "
    "datetime('2020-01-01 00:00:00', '+' || i || ' minutes'), i % 2, i * 1000003, "
    "case when i % 5 = 0 then null else 'note ' || i end from n;\n";

using oxel::bench::ProgramRun;
using oxel::bench::Run;
using oxel::bench::WallSeconds;

/// The rows served by zephnet-server, and the size of sqlite3's CSV of them.
class Fixture {
public:
    static Fixture& Get() {
        static Fixture fixture;
        return fixture;
    }

    oxel::TOxelClientSocket& Socket() { return m_served.Socket(); }
    std::string Port() { return std::to_string(m_served.Socket().Port); }
    std::string Database() const { return m_served.Database(); }
    double CsvBytes() const { return m_csvBytes; }

private:
    Fixture() {
        QProcess csv;
        csv.start("sqlite3", {"-csv", QString::fromStdString(Database()), query});
        csv.waitForFinished(120000);
        m_csvBytes = static_cast<double>(csv.readAllStandardOutput().size());
    }

    int m_argc = 1;
    char m_name[8] = "bench";
    char* m_argv[2] = {m_name, nullptr};
    bool m_offscreen = qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication m_application{m_argc, m_argv};
    oxel::bench::ServedDatabase m_served{"multi.db", tableScript};
    double m_csvBytes = 0;
};

std::vector<std::string> MultiCommand() {
    return {ZEPHNET_PATH, "--port", Fixture::Get().Port(), "--timeout", "600", "multi", query};
}

void MultiRowCommand(benchmark::State& state) {
    for (auto _ : state) {
        const ProgramRun run = Run(MultiCommand());
        if (run.status != 0) {
            state.SkipWithError("zephnet multi failed");
        }
        state.SetIterationTime(run.seconds);
    }
}

void SqliteCsv(benchmark::State& state) {
    for (auto _ : state) {
        const ProgramRun run = Run({"sqlite3", "-csv", Fixture::Get().Database(), query});
        if (run.status != 0) {
            state.SkipWithError("sqlite3 failed");
        }
        state.SetIterationTime(run.seconds);
    }
}

// The two "times" below are sizes in gigabytes, so that the shared main prints their ratio.

void MultiRowCommandPeakMemory(benchmark::State& state) {
    for (auto _ : state) {
        const ProgramRun run = Run(MultiCommand());
        if (run.status != 0) {
            state.SkipWithError("zephnet multi failed");
        }
        state.SetIterationTime(run.peakBytes * 1e-9);
    }
}

void CsvText(benchmark::State& state) {
    for (auto _ : state) {
        state.SetIterationTime(Fixture::Get().CsvBytes() * 1e-9);
    }
}

void TesterPageFilled(benchmark::State& state) {
    oxel::TOxelClientSocket& socket = Fixture::Get().Socket();
    QListWidget simulatorList;
    oxel::app::FeatureTesterPage page(
        [&](int msgId, std::unique_ptr<oxel::TOxelParamList> request) {
            return socket.RequestCodedParamListText(msgId, request.get());
        },
        [] {}, &simulatorList);
    page.MultiSQLmemo->setPlainText(query);
    page.MaxRowEdit->setText("0");
    for (auto _ : state) {
        const double start = WallSeconds();
        page.BitBtn6Click();
        QApplication::processEvents();
        state.SetIterationTime(WallSeconds() - start);
        if (page.FieldGroupBox->title() != QString::number(rowCount) + " rows returned.") {
            state.SkipWithError("the page did not show the rows");
        }
    }
}

void RequestWithoutPage(benchmark::State& state) {
    oxel::TOxelClientSocket& socket = Fixture::Get().Socket();
    oxel::TOxelParamList request;
    request.SetParamValue("SQL", std::string(query));
    request.SetParamValue("RowsToReturn", 0);
    for (auto _ : state) {
        const double start = WallSeconds();
        const auto reply =
            socket.RequestCodedParamList(oxel::CodedRequest::MultiRowSelect, &request);
        state.SetIterationTime(WallSeconds() - start);
        if (!reply || reply->Count() != rowCount + 1) {
            state.SkipWithError("the rows did not arrive");
        }
    }
}

BENCHMARK(MultiRowCommand)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(SqliteCsv)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(MultiRowCommandPeakMemory)->UseManualTime()->Iterations(3);
BENCHMARK(CsvText)->UseManualTime()->Iterations(1);
BENCHMARK(TesterPageFilled)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(RequestWithoutPage)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

using oxel::bench::RegisterComparison;
const int registered[] = {
    RegisterComparison({"client.multi.200k", "MultiRowCommand/iterations:3/manual_time",
                        "SqliteCsv/iterations:3/manual_time", "sqlite3 -csv", 0.3}),
    RegisterComparison(
        {"client.multi.200k.memory", "MultiRowCommandPeakMemory/iterations:3/manual_time",
         "CsvText/iterations:1/manual_time", "CSV text size over peak memory", 0.25}),
    RegisterComparison({"client.multi.200k.page", "TesterPageFilled/iterations:3/manual_time",
                        "RequestWithoutPage/iterations:3/manual_time",
                        "the request without the page", 0.5}),
};

} // namespace
