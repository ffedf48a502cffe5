// A client dataset opened on "select * from big", 200,000 rows of mixed types (integers, text,
// reals, dates, NULLs) from zephnet-server on loopback, end to end with every row loaded, beside
// `sqlite3 -csv` printing the same query from the same file to /dev/null; and the same open in
// packets of 1,000 rows, all fetched. Then 10,000 of those rows edited in the open dataset and
// applied in one transaction, beside sqlite3 running the same 10,000 UPDATE statements from a
// script file in one transaction.

#include "bench/client_data_set_open.h"
#include "bench/comparison.h"
#include "bench/loopback_server.h"
#include "bench/program_run.h"
#include "clientdata/client_data_set.h"
#include "dataset/framework/field.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>
#include <fstream>
#include <string>

namespace {

using oxel::bench::ProgramRun;
using oxel::bench::WallSeconds;

constexpr int rowCount = 200000;
constexpr int editStep = 20; // every 20th row: 10,000 edits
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

void ClientDataSetOpen(benchmark::State& state) {
    oxel::bench::TimeClientDataSetOpen(state, Fixture::Get().Socket(), query, -1, rowCount);
}

void ClientDataSetPackets(benchmark::State& state) {
    oxel::bench::TimeClientDataSetOpen(state, Fixture::Get().Socket(), query, 1000, rowCount);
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

/// Edits every editStep-th row of the open dataset (name and amount) and applies the edits in
/// one transaction; the wall time of the editing and the apply.
void ApplyEdits(benchmark::State& state) {
    oxel::TOxelClientDataSet data;
    data.SetOxelClientSocket(&Fixture::Get().Socket());
    data.SetSQL(query);
    data.Open();
    data.SetUpdateMethod(oxel::TOxelUpdateMethod::umCached);
    data.SetUpdateTableName("big");
    data.PrimeFields().SetText("id");
    int round = 0;
    for (auto _ : state) {
        ++round;
        const double start = WallSeconds();
        data.First();
        for (int row = 0; !data.Eof(); ++row, data.Next()) {
            if (row % editStep == 0) {
                data.Edit();
                data.FieldByName("name").SetAsString("edit " + std::to_string(round));
                data.FieldByName("amount").SetAsFloat(round + 0.5);
                data.Post();
            }
        }
        data.ApplyUpdates(oxel::tmSQLTransaction);
        state.SetIterationTime(WallSeconds() - start);
        if (data.UpdatesPending()) {
            state.SkipWithError("the edits were not applied");
        }
    }
}

/// The same UPDATE statements from a script file, run by sqlite3 in one transaction.
void SqliteUpdates(benchmark::State& state) {
    const std::string script = Fixture::Get().Database() + ".updates.sql";
    {
        std::ofstream out(script);
        out << "BEGIN;\n";
        for (int id = 1; id <= rowCount; id += editStep) {
            out << "UPDATE big SET name = 'edit 9', amount = 9.5 WHERE id = " << id << ";\n";
        }
        out << "COMMIT;\n";
    }
    for (auto _ : state) {
        const ProgramRun run =
            oxel::bench::Run({"sqlite3", Fixture::Get().Database(), ".read " + script});
        if (run.status != 0) {
            state.SkipWithError("sqlite3 failed");
        }
        state.SetIterationTime(run.seconds);
    }
}

BENCHMARK(ClientDataSetOpen)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(ClientDataSetPackets)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(SqliteCsv)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(ApplyEdits)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(SqliteUpdates)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

using oxel::bench::RegisterComparison;
const int registered[] = {
    RegisterComparison({"clientdata.open.200k", "ClientDataSetOpen/iterations:3/manual_time",
                        "SqliteCsv/iterations:3/manual_time", "sqlite3 -csv", 0.5}),
    RegisterComparison({"clientdata.packets-1000.200k",
                        "ClientDataSetPackets/iterations:3/manual_time",
                        "SqliteCsv/iterations:3/manual_time", "sqlite3 -csv", 0.35}),
    RegisterComparison({"clientdata.apply-10k-of-200k", "ApplyEdits/iterations:3/manual_time",
                        "SqliteUpdates/iterations:3/manual_time", "sqlite3 script", 0.3}),
};

} // namespace
