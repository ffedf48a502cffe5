// A client dataset opened on "select * from big", 200,000 rows of mixed types (integers, text,
// reals, dates, NULLs) from zephnet-server on loopback, end to end with every row loaded, beside
// `sqlite3 -csv` printing the same query from the same file to /dev/null; and the same open in
// packets of 1,000 rows, all fetched.

#include "bench/comparison.h"
#include "bench/loopback_server.h"
#include "bench/program_run.h"
#include "clientdata/client_data_set.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>
#include <string>

namespace {

using oxel::bench::ProgramRun;
using oxel::bench::WallSeconds;

constexpr int rowCount = 200000;
constexpr const char* query = "select * from big";

const char* const tableScript =
    "create table big (id integer primary key, name varchar(40), amount real, born date, "
    "note text);\n"
    "with recursive n(i) as (select 1 union all select i + 1 from n where i < 200000)\n"
    "insert into big select i, 'name ' || i, i * 1.25 + 0.5, "
    "date('2000-01-01', '+' || (i % 9000) || ' days'), "
    "case when i % 5 = 0 then null else 'note ' || i end from n;\n";

/// The rows served by zephnet-server.
class Fixture {
public:
    static Fixture& Get() {
        static Fixture fixture;
        return fixture;
    }

    oxel::TOxelClientSocket& Socket() { return m_served.Socket(); }
    const std::string& Database() const { return m_served.Database(); }

private:
    Fixture() = default;

    int m_argc = 1;
    char m_name[8] = "bench";
    char* m_argv[2] = {m_name, nullptr};
    QCoreApplication m_application{m_argc, m_argv};
    oxel::bench::ServedDatabase m_served{"big.db", tableScript};
};

/// Opens the query with rowsToReturn and loads every row; the wall time of it all.
void OpenAll(benchmark::State& state, std::int32_t rowsToReturn) {
    oxel::TOxelClientSocket& socket = Fixture::Get().Socket();
    for (auto _ : state) {
        oxel::TOxelClientDataSet data;
        data.SetOxelClientSocket(&socket);
        data.SetSQL(query);
        data.SetRowsToReturn(rowsToReturn);
        const double start = WallSeconds();
        data.Open();
        data.FetchAllRecords(true);
        state.SetIterationTime(WallSeconds() - start);
        if (data.RecordCount() != rowCount) {
            state.SkipWithError("the rows did not arrive");
        }
    }
}

void ClientDataSetOpen(benchmark::State& state) {
    OpenAll(state, -1);
}

void ClientDataSetPackets(benchmark::State& state) {
    OpenAll(state, 1000);
}

void SqliteCsv(benchmark::State& state) {
    for (auto _ : state) {
        const ProgramRun run =
            oxel::bench::Run({"sqlite3", "-csv", Fixture::Get().Database(), query});
        if (run.status != 0) {
            state.SkipWithError("sqlite3 failed");
        }
        state.SetIterationTime(run.seconds);
    }
}

BENCHMARK(ClientDataSetOpen)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(ClientDataSetPackets)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(SqliteCsv)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

using oxel::bench::RegisterComparison;
const int registered[] = {
    RegisterComparison({"clientdata.open.200k", "ClientDataSetOpen/iterations:3/manual_time",
                        "SqliteCsv/iterations:3/manual_time", "sqlite3 -csv", 0.5}),
    RegisterComparison({"clientdata.packets-1000.200k",
                        "ClientDataSetPackets/iterations:3/manual_time",
                        "SqliteCsv/iterations:3/manual_time", "sqlite3 -csv", 0.35}),
};

} // namespace
