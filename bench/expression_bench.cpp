// A filter over 1,000,000 records: "Salary > 1000 and Dept = 'Sales'" evaluated for every
// stored record, and the dataset's cursor walked with it as its filter, beside SQLite counting
// the same rows with the same WHERE clause on an in-memory table of the same data.

#include "bench/comparison.h"
#include "dataset/custom_data_set.h"
#include "dataset/expression_tree_reader.h"
#include "dataset/record_store.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <sqlite3.h>
#include <string>

namespace {

constexpr int recordCount = 1000000;
// The SQL in FilterSqlite spells the same condition separately, so a change here must be repeated
// there.
constexpr const char* filter = "Salary > 1000 and Dept = 'Sales'";

// Sales is one of five departments, so about a fifth of the rows qualify on Dept.
const char* const departments[] = {"Sales", "Accounts", "Stores", "Research", "Support"};

/// Record i's values; every 97th salary is NULL.
struct Row {
    const char* name;
    const char* dept;
    double salary;
    // When set, salary still holds a drawn value, but the record and the table store NULL instead.
    bool salaryNull;
};

// Draws four numbers in a fixed order: name, dept, salary (500 to 2999), then the NULL test.
// Braced initialisers run left to right. MakeDataSet, ExpectedCount and MakeTable each seed with 7
// and call this once per record, so all three see identical rows.
Row RowAt(std::mt19937& random) {
    static const char* const names[] = {"Smith", "Jones", "Brown", "Taylor", "Wilson"};
    Row row{names[random() % 5], departments[random() % 5], 500.0 + random() % 2500, false};
    row.salaryNull = random() % 97 == 0;
    return row;
}

/// The dataset, filled straight into its store as client datasets fill theirs.
std::unique_ptr<oxel::TOxelDataSet> MakeDataSet() {
    auto dataSet = std::make_unique<oxel::TOxelDataSet>();
    dataSet->FastFields().SetText("Id,3,0\nName,1,20\nDept,1,12\nSalary,6,0\n");
    dataSet->Open();
    // Records go straight into the store through AddRecord, not through Append/Post. Field indexes
    // 0 to 3 follow the order of the SetText layout.
    oxel::TOxelDBList& store = *dataSet->Store();
    std::mt19937 random(7);
    for (int i = 0; i < recordCount; ++i) {
        const Row row = RowAt(random);
        oxel::TOxelDBListItem& record = store.AddRecord(i + 1);
        record.SetFieldInteger(0, i + 1);
        record.SetFieldString(1, row.name);
        record.SetFieldString(2, row.dept);
        record.SetFieldFloat(3, row.salary, row.salaryNull);
    }
    return dataSet;
}

// SQLITE_DONE and SQLITE_ROW pass because sqlite3_step returns them on success. Any other code
// prints SQLite's message and aborts the whole run.
void Check(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
        std::abort();
    }
}

/// The rows the filter keeps, counted from the data.
int ExpectedCount() {
    std::mt19937 random(7);
    int count = 0;
    for (int i = 0; i < recordCount; ++i) {
        const Row row = RowAt(random);
        // A NULL salary is never counted, matching SQL, where NULL > 1000 is not true.
        count += !row.salaryNull && row.salary > 1000 && std::string(row.dept) == "Sales" ? 1 : 0;
    }
    return count;
}

/// The same rows in an in-memory SQLite table.
sqlite3* MakeTable() {
    sqlite3* db = nullptr;
    Check(sqlite3_open(":memory:", &db), db);
    // "begin" opens a transaction, so the million inserts are committed once, at the commit below.
    Check(sqlite3_exec(db,
                       "create table employees (id integer, name text, dept text, salary real);"
                       "begin",
                       nullptr, nullptr, nullptr),
          db);
    sqlite3_stmt* insert = nullptr;
    Check(sqlite3_prepare_v2(db, "insert into employees values (?, ?, ?, ?)", -1, &insert, nullptr),
          db);
    std::mt19937 random(7);
    for (int i = 0; i < recordCount; ++i) {
        const Row row = RowAt(random);
        sqlite3_bind_int(insert, 1, i + 1);
        // SQLITE_STATIC fits because the names and departments are string literals that outlive
        // the statement.
        sqlite3_bind_text(insert, 2, row.name, -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 3, row.dept, -1, SQLITE_STATIC);
        if (row.salaryNull) {
            sqlite3_bind_null(insert, 4);
        } else {
            sqlite3_bind_double(insert, 4, row.salary);
        }
        Check(sqlite3_step(insert), db);
        // Reset lets the same prepared insert run again with the next row's bindings.
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Check(sqlite3_exec(db, "commit", nullptr, nullptr, nullptr), db);
    return db;
}

// Evaluates the compiled filter on every stored record directly, without moving the dataset's
// cursor.
int CountOurs(oxel::TOxelExpressionTreeReader& reader, const oxel::TOxelDBList& store) {
    int count = 0;
    for (const oxel::TOxelDBListItem* record : store) {
        count += reader.EvaluateRecord(*record).AsBoolean() ? 1 : 0;
    }
    return count;
}

int CountSqlite(sqlite3* db, sqlite3_stmt* select) {
    // Resetting first lets the one prepared select be stepped again on each call; one step yields
    // the single count row.
    sqlite3_reset(select);
    Check(sqlite3_step(select), db);
    return sqlite3_column_int(select, 0);
}

void FilterOurs(benchmark::State& state) {
    const auto dataSet = MakeDataSet();
    oxel::TOxelExpressionTreeReader reader(*dataSet, "", oxel::ExpressionKind::Filter, {}, filter);
    // Compiled once, outside the timed loop, so each pass times only evaluation.
    reader.Compile();
    const int count = CountOurs(reader, *dataSet->Store());
    // The count is checked before timing, so a filter that keeps the wrong rows is reported as an
    // error instead of being timed.
    if (count != ExpectedCount()) {
        state.SkipWithError("the filter keeps other rows than the data says");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(CountOurs(reader, *dataSet->Store()));
    }
    state.counters["rows"] = count;
    state.SetItemsProcessed(state.iterations() * recordCount);
}

/// The dataset's cursor walked with the filter on: First and Next over every record.
void FilteredWalk(benchmark::State& state) {
    const auto dataSet = MakeDataSet();
    dataSet->SetFilter(filter);
    // The filter text alone does not filter the walk; the filtered flag turns it on.
    dataSet->SetFilteredFlag(true);
    for (auto _ : state) {
        int count = 0;
        // Counts only the records the cursor visits, that is, those the filter keeps.
        for (dataSet->First(); !dataSet->Eof(); dataSet->Next()) {
            ++count;
        }
        if (count != ExpectedCount()) {
            state.SkipWithError("the walk shows other rows than the data says");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * recordCount);
}

void FilterSqlite(benchmark::State& state) {
    sqlite3* db = MakeTable();
    sqlite3_stmt* select = nullptr;
    Check(sqlite3_prepare_v2(db,
                             "select count(*) from employees where salary > 1000 and "
                             "dept = 'Sales'",
                             -1, &select, nullptr),
          db);
    // Checked once before timing, as FilterOurs does.
    const int count = CountSqlite(db, select);
    if (count != ExpectedCount()) {
        state.SkipWithError("SQLite keeps other rows than the data says");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(CountSqlite(db, select));
    }
    state.counters["rows"] = count;
    state.SetItemsProcessed(state.iterations() * recordCount);
    sqlite3_finalize(select);
    sqlite3_close(db);
}

BENCHMARK(FilterSqlite)->Unit(benchmark::kMillisecond);
BENCHMARK(FilterOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(FilteredWalk)->Unit(benchmark::kMillisecond);

using oxel::bench::RegisterComparison;
// A goal of 0.5 allows our filter twice SQLite's time; 0.4 allows the filtered walk two and a half
// times.
const int registered[] = {
    RegisterComparison({"expression.filter.1m", "FilterOurs", "FilterSqlite", "SQLite", 0.5}),
    RegisterComparison({"dataset.filtered-walk.1m", "FilteredWalk", "FilterSqlite", "SQLite", 0.4}),
};

} // namespace
