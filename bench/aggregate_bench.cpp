// Aggregates: a sum over 1,000,000 records in 10,000 groups computed from scratch, beside
// SQLite's GROUP BY over an in-memory table of the same rows; 10,000 posted edits of the summed
// field with the grouped sum kept up record by record, beside the same edits with the edited
// record's group summed again after each.

#include "bench/comparison.h"
#include "dataset/custom_data_set.h"
#include "dataset/framework/field.h"
#include "dataset/record_store.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sqlite3.h>
#include <vector>

namespace {

constexpr int recordCount = 1000000;
constexpr int groupCount = 10000;
constexpr int editCount = 10000;

struct Row {
    std::int32_t group;
    std::int32_t value;
};

// The rows are generated once and seeded with a fixed value, so every run and both engines see the
// same data: a group in 0 to 9999 and a value in 0 to 999.
const std::vector<Row>& TheRows() {
    static const std::vector<Row> rows = [] {
        std::vector<Row> made;
        std::mt19937 random(recordCount);
        for (int i = 0; i < recordCount; ++i) {
            made.push_back({static_cast<std::int32_t>(random() % groupCount),
                            static_cast<std::int32_t>(random() % 1000)});
        }
        return made;
    }();
    return rows;
}

/// The rows in a dataset with an index on G and a grouped SUM(V), inactive.
oxel::TOxelDataSet& Filled() {
    // One static dataset is shared by every benchmark in this file, so values written by Edits
    // stay for the benchmarks that run after it.
    static oxel::TOxelDataSet dataSet;
    // Filled only on the first call; the dataset then stays open.
    if (!dataSet.Active()) {
        dataSet.FastFields().SetText("G,3,0\nV,3,0\n");
        dataSet.Open();
        oxel::Field& group = dataSet.FieldByName("G");
        oxel::Field& value = dataSet.FieldByName("V");
        for (const Row& row : TheRows()) {
            dataSet.Append();
            group.SetAsInteger(row.group);
            value.SetAsInteger(row.value);
            dataSet.Post();
        }
        oxel::TOxelIndex& index = dataSet.Indexes().Add();
        index.SetName("ByG");
        index.SetFields("G");
        index.SetOptions({});
        oxel::TOxelAggregate& sum = dataSet.Aggregates().Add();
        sum.SetAggKind(oxel::akSum);
        sum.SetFieldName("V");
        sum.SetIndexName("ByG");
        sum.SetLevel(1);
    }
    return dataSet;
}

// The one aggregate that Filled adds.
oxel::TOxelAggregate& Sum() {
    return Filled().Aggregates()[0];
}

void GroupedSumOurs(benchmark::State& state) {
    oxel::TOxelAggregate& sum = Sum();
    // Active only for this run and turned off afterwards, so EditsRecomputingGroup posts its edits
    // without the sum being kept up.
    sum.SetActive(true);
    for (auto _ : state) {
        sum.Recompute();
        benchmark::DoNotOptimize(sum.Computed());
    }
    sum.SetActive(false);
    state.SetItemsProcessed(state.iterations() * recordCount);
}

// sqlite3_step returns SQLITE_DONE or SQLITE_ROW on success, so those pass too; any other code
// prints SQLite's message and aborts.
void Check(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
        std::abort();
    }
}

// Loading the table happens before the timed loop. The begin sent with the create and the commit
// after the loop put all million inserts in one transaction.
void GroupedSumSqlite(benchmark::State& state) {
    sqlite3* db = nullptr;
    Check(sqlite3_open(":memory:", &db), db);
    Check(
        sqlite3_exec(db, "create table t (g integer, v integer); begin", nullptr, nullptr, nullptr),
        db);
    sqlite3_stmt* insert = nullptr;
    Check(sqlite3_prepare_v2(db, "insert into t values (?, ?)", -1, &insert, nullptr), db);
    for (const Row& row : TheRows()) {
        sqlite3_bind_int(insert, 1, row.group);
        sqlite3_bind_int(insert, 2, row.value);
        Check(sqlite3_step(insert), db);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Check(sqlite3_exec(db, "commit", nullptr, nullptr, nullptr), db);
    sqlite3_stmt* select = nullptr;
    Check(sqlite3_prepare_v2(db, "select g, sum(v) from t group by g", -1, &select, nullptr), db);
    for (auto _ : state) {
        // Resetting the prepared statement lets each iteration run the GROUP BY again from the
        // first row.
        sqlite3_reset(select);
        std::int64_t total = 0;
        int groups = 0;
        while (sqlite3_step(select) == SQLITE_ROW) {
            total += sqlite3_column_int64(select, 1);
            ++groups;
        }
        // A different group count makes the run report an error instead of timing some other
        // result.
        if (groups != groupCount) {
            state.SkipWithError("SQLite found another number of groups");
            break;
        }
        benchmark::DoNotOptimize(total);
    }
    sqlite3_finalize(select);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * recordCount);
}

/// editCount posted edits of V at records spread over the store; after each, check runs.
template <typename AfterPost>
void Edits(benchmark::State& state, AfterPost afterPost) {
    oxel::TOxelDataSet& dataSet = Filled();
    oxel::Field& value = dataSet.FieldByName("V");
    int round = 0;
    for (auto _ : state) {
        ++round;
        for (int i = 0; i < editCount; ++i) {
            // Record numbers are (i * 7919) mod 1,000,000 plus 1: i = 1 gives 7920, and i = 200
            // gives 583,802.
            dataSet.SetRecNo(static_cast<int>((static_cast<std::int64_t>(i) * 7919) % recordCount) +
                             1);
            dataSet.Edit();
            // The value depends on the round, so each round writes different values: round 1, i =
            // 0 writes 1.
            value.SetAsInteger((i + round) % 1000);
            dataSet.Post();
            afterPost(dataSet.Indexes().CurrentRecord());
        }
    }
    state.SetItemsProcessed(state.iterations() * editCount);
}

// With the aggregate active, each Post keeps the grouped sum up, and the lambda only reads the
// edited record's group.
void EditsKeepingSum(benchmark::State& state) {
    oxel::TOxelAggregate& sum = Sum();
    sum.SetActive(true);
    Edits(state, [&](const oxel::TOxelDBListItem& record) {
        benchmark::DoNotOptimize(sum.ValueOf(record));
    });
    sum.SetActive(false);
}

void EditsRecomputingGroup(benchmark::State& state) {
    oxel::TOxelDataSet& dataSet = Filled();
    oxel::TOxelIndex& index = *dataSet.Indexes().Find("ByG");
    oxel::Field& value = dataSet.FieldByName("V");
    // The group's start comes from FindKey on the first index field. The scan then sums V until
    // Compare on that one field finds another group or reaches either end of the index.
    Edits(state, [&](const oxel::TOxelDBListItem& record) {
        const int first = index.FindKey(record, 1, {}, {}).position;
        std::int64_t total = 0;
        for (int p = first; p >= 0 && p < index.Count(); ++p) {
            const oxel::TOxelDBListItem& member = *index.RecordAt(p);
            if (index.Compare(member, record, {}, 1, false) != 0) {
                break;
            }
            total += dataSet.GetStoredFieldValue(member, value).AsInt64();
        }
        benchmark::DoNotOptimize(total);
    });
}

BENCHMARK(GroupedSumSqlite)->Unit(benchmark::kMillisecond);
BENCHMARK(GroupedSumOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(EditsRecomputingGroup)->Unit(benchmark::kMillisecond);
BENCHMARK(EditsKeepingSum)->Unit(benchmark::kMillisecond);

using oxel::bench::RegisterComparison;
// Each comparison's ratio is the reference time over ours. A goal of 20 asks EditsRecomputingGroup
// to take at least 20 times as long as EditsKeepingSum.
const int registered[] = {
    RegisterComparison(
        {"aggregate.grouped-sum.1m", "GroupedSumOurs", "GroupedSumSqlite", "SQLite", 1.0}),
    RegisterComparison({"aggregate.edits.10k", "EditsKeepingSum", "EditsRecomputingGroup",
                        "recomputing the group", 20.0}),
};

} // namespace
