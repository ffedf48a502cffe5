// Audit rows: CancelUpdates after 100,000 posted edits, beside making the same edits (each
// writing its record's audit row).

#include "bench/comparison.h"
#include "dataset/audit_data_set.h"
#include "dataset/framework/field.h"

#include <benchmark/benchmark.h>

namespace {

constexpr int recordCount = 100000;

// Built once on the first call and shared by both benchmarks. The rows are appended under
// umManual; the switch to umCached means the edits made afterwards are the ones CancelUpdates
// undoes.
oxel::TOxel2AuditDataset& Filled() {
    static oxel::TOxel2AuditDataset* dataSet = [] {
        auto* made = new oxel::TOxel2AuditDataset;
        made->FastFields().SetText("ID,3,0\nName,1,20\nAmount,6,0\n");
        made->SetUpdateMethod(oxel::TOxelUpdateMethod::umManual);
        made->Open();
        for (int i = 0; i < recordCount; ++i) {
            made->AppendRecord({oxel::Variant(i), oxel::Variant("name " + std::to_string(i)),
                                oxel::Variant(i * 0.25)});
        }
        made->SetUpdateMethod(oxel::TOxelUpdateMethod::umCached);
        return made;
    }();
    return *dataSet;
}

/// Edits every record once: a new name and amount, posted.
void EditAll(oxel::TOxel2AuditDataset& dataSet) {
    oxel::Field& name = dataSet.FieldByName("Name");
    oxel::Field& amount = dataSet.FieldByName("Amount");
    int i = 0;
    for (dataSet.First(); !dataSet.Eof(); dataSet.Next()) {
        dataSet.Edit();
        name.SetAsString("edited " + std::to_string(i));
        amount.SetAsFloat(++i * 0.5);
        dataSet.Post();
    }
}

// Times only the edits; the untimed CancelUpdates returns the data to the same state for the next
// iteration.
void Edits(benchmark::State& state) {
    oxel::TOxel2AuditDataset& dataSet = Filled();
    for (auto _ : state) {
        EditAll(dataSet);
        state.PauseTiming();
        dataSet.CancelUpdates();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * recordCount);
}

// The reverse of Edits: the edits are untimed and only CancelUpdates is measured.
void CancelUpdates(benchmark::State& state) {
    oxel::TOxel2AuditDataset& dataSet = Filled();
    for (auto _ : state) {
        state.PauseTiming();
        EditAll(dataSet);
        state.ResumeTiming();
        dataSet.CancelUpdates();
    }
    state.SetItemsProcessed(state.iterations() * recordCount);
}

BENCHMARK(Edits)->Unit(benchmark::kMillisecond);
BENCHMARK(CancelUpdates)->Unit(benchmark::kMillisecond);

using oxel::bench::RegisterComparison;
// The ratio is the Edits time over the CancelUpdates time, and 0.5 lets cancelling take up to
// twice as long as making the edits.
const int registered[] = {
    RegisterComparison(
        {"audit.cancel-updates.100k", "CancelUpdates", "Edits", "making the edits", 0.5}),
};

} // namespace
