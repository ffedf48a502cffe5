// The log dataset's layout with 1,000,000 records: appending and posting them, saving their
// stream and loading it, beside copying the stream's bytes into fresh memory with memcpy.

#include "bench/comparison.h"
#include "dataset/custom_data_set.h"
#include "dataset/framework/field.h"
#include "platform/memory_stream.h"

#include <benchmark/benchmark.h>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Each benchmark here adds or reads one million records, so the stream that Stream() saves holds
// 1,000,000 records of three fields.
constexpr int recordCount = 1000000;

// Opens the dataset on the three-field layout, then appends and posts recordCount records. The
// Field references are taken once after Open and reused for every record. The DT value grows by
// 1/86400 per record, so across the million records it rises by about 11.57. Msg is "connected"
// for i = 0, 3, 6, … and "request served" otherwise.
void Fill(oxel::TOxelDataSet& log) {
    log.FastFields().SetText("LogID,3,0\nDT,11,0\nMsg,1,20\n");
    log.Open();
    oxel::Field& id = log.FieldByName("LogID");
    oxel::Field& when = log.FieldByName("DT");
    oxel::Field& message = log.FieldByName("Msg");
    // DisableControls before the loop and EnableControls after it bracket every Append/Post pair.
    log.DisableControls();
    for (int i = 0; i < recordCount; ++i) {
        log.Append();
        id.SetAsInteger(i);
        when.SetAsDateTime(46000 + i / 86400.0);
        message.SetAsString(i % 3 == 0 ? "connected" : "request served");
        log.Post();
    }
    log.EnableControls();
}

// The function-local static is built on the first call only, and the same string is returned after
// that. Each benchmark calls it before its timed loop, so the fill and the save are never timed.
const std::string& Stream() {
    static const std::string bytes = [] {
        oxel::TOxelDataSet log;
        Fill(log);
        return oxel::DataSetToString(&log);
    }();
    return bytes;
}

void AppendPost(benchmark::State& state) {
    for (auto _ : state) {
        // A fresh dataset on each pass makes every iteration append onto an empty one.
        oxel::TOxelDataSet log;
        Fill(log);
        benchmark::DoNotOptimize(log.RecordCount());
    }
    state.SetItemsProcessed(state.iterations() * recordCount);
}

void Save(benchmark::State& state) {
    oxel::TOxelDataSet log;
    oxel::MemoryStream source(Stream());
    // Loaded once, outside the loop, so each pass times only DataSetToString of the same records.
    log.LoadFromStreamWithFields(source);
    for (auto _ : state) {
        benchmark::DoNotOptimize(oxel::DataSetToString(&log));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Stream().size()));
}

void Load(benchmark::State& state) {
    const std::string& bytes = Stream();
    for (auto _ : state) {
        // Each pass builds a new dataset from the bytes and drops it at the end of the pass.
        const auto log = oxel::DataSetFromString(bytes);
        benchmark::DoNotOptimize(log->RecordCount());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

/// A copy of the stream's bytes into fresh memory: what any load has to do at the least.
void Memcpy(benchmark::State& state) {
    const std::string& bytes = Stream();
    for (auto _ : state) {
        // Allocating inside the loop makes each pass pay for fresh memory, as Load does.
        std::string copy(bytes.size(), '\0');
        std::memcpy(copy.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(copy.data());
        // ClobberMemory with DoNotOptimize keeps the copy from being dropped as unused.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// Iterations(2) puts "/iterations:2" in the run name, and the comparison below must spell it the
// same way.
BENCHMARK(AppendPost)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(Save)->Unit(benchmark::kMillisecond);
BENCHMARK(Load)->Unit(benchmark::kMillisecond);
BENCHMARK(Memcpy)->Unit(benchmark::kMillisecond);

using oxel::bench::RegisterComparison;
// A goal is met when memcpy's time over ours reaches it. For append-post, 0.001 allows up to 1000
// times memcpy's time; for save and load, 0.1 allows up to 10 times.
const int registered[] = {
    RegisterComparison(
        {"dataset.append-post.1m", "AppendPost/iterations:2", "Memcpy", "memcpy", 0.001}),
    RegisterComparison({"dataset.save.1m", "Save", "Memcpy", "memcpy", 0.1}),
    RegisterComparison({"dataset.load.1m", "Load", "Memcpy", "memcpy", 0.1}),
};

} // namespace
