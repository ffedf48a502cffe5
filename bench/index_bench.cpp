// Indexes over an in-memory dataset: rebuilding over 1,000,000 records (an integer key and a
// 20-character text key) beside std::sort of (key, id) pairs; 100,000 key searches, and as
// many Locate calls on the indexed field, beside std::lower_bound on the sorted keys; appending and
// posting 100,000 records in random key order with one active index beside the same without one.

#include "bench/comparison.h"
#include "dataset/custom_data_set.h"
#include "dataset/framework/field.h"
#include "dataset/record_store.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int recordCount = 1000000;
constexpr int searchCount = 100000;
constexpr int postCount = 100000;

/// The same keys on every run: a number and a 20-character text per record.
struct Keys {
    std::vector<std::int32_t> numbers;
    std::vector<std::string> texts;
};

const Keys& TheKeys() {
    static const Keys keys = [] {
        Keys made;
        // Seeded with recordCount, so every run makes the same keys. Numbers fall in 0 to
        // 99,999,999, so duplicates can occur.
        std::mt19937 random(recordCount);
        for (int i = 0; i < recordCount; ++i) {
            made.numbers.push_back(static_cast<std::int32_t>(random() % 100000000));
            std::string text(20, 'a');
            for (char& c : text) {
                c = static_cast<char>('a' + random() % 26);
            }
            made.texts.push_back(std::move(text));
        }
        return made;
    }();
    return keys;
}

/// A dataset of recordCount records, with no index.
oxel::TOxelDataSet& Filled() {
    // One static dataset is shared by every benchmark that calls Filled. Active() is false only on
    // the first call, so the records are appended just once. Indexes added through IndexOn stay on
    // this dataset from one benchmark to the next.
    static oxel::TOxelDataSet dataSet;
    if (!dataSet.Active()) {
        dataSet.FastFields().SetText("Number,3,0\nText,1,20\n");
        dataSet.Open();
        oxel::Field& number = dataSet.FieldByName("Number");
        oxel::Field& text = dataSet.FieldByName("Text");
        const Keys& keys = TheKeys();
        for (int i = 0; i < recordCount; ++i) {
            dataSet.Append();
            number.SetAsInteger(keys.numbers[static_cast<std::size_t>(i)]);
            text.SetAsString(keys.texts[static_cast<std::size_t>(i)]);
            dataSet.Post();
        }
    }
    return dataSet;
}

// Looks the index up by the fields text and otherwise adds one whose name and fields are both that
// text, so repeated calls return the same index.
oxel::TOxelIndex& IndexOn(const std::string& fields) {
    oxel::TOxelIndexes& indexes = Filled().Indexes();
    if (oxel::TOxelIndex* index = indexes.Find(fields)) {
        return *index;
    }
    oxel::TOxelIndex& index = indexes.Add();
    index.SetName(fields);
    index.SetFields(fields);
    return index;
}

void Rebuild(benchmark::State& state, const char* fields) {
    oxel::TOxelIndex& index = IndexOn(fields);
    // Options are cleared for the run and set back to {ioNonMaintained} afterwards. FindKeys and
    // Locates do the same, so each starts from and leaves the same options.
    index.SetOptions({});
    for (auto _ : state) {
        index.Rebuild();
        benchmark::DoNotOptimize(index.Count());
    }
    index.SetOptions({oxel::ioNonMaintained});
}

void RebuildNumber(benchmark::State& state) {
    Rebuild(state, "Number");
}

void RebuildText(benchmark::State& state) {
    Rebuild(state, "Text");
}

// Pairs are rebuilt inside the loop, so copying the keys is timed along with the sort. The id is
// the record's position, which orders equal keys.
template <typename Key>
void SortPairs(benchmark::State& state, const std::vector<Key>& keys) {
    for (auto _ : state) {
        std::vector<std::pair<Key, std::int32_t>> pairs;
        pairs.reserve(keys.size());
        for (std::size_t i = 0; i < keys.size(); ++i) {
            pairs.emplace_back(keys[i], static_cast<std::int32_t>(i));
        }
        std::sort(pairs.begin(), pairs.end());
        benchmark::DoNotOptimize(pairs.data());
    }
}

void SortNumberPairs(benchmark::State& state) {
    SortPairs(state, TheKeys().numbers);
}

void SortTextPairs(benchmark::State& state) {
    SortPairs(state, TheKeys().texts);
}

void FindKeys(benchmark::State& state) {
    oxel::TOxelDataSet& dataSet = Filled();
    oxel::TOxelIndex& index = IndexOn("Number");
    index.SetOptions({});
    // The store's scratch record serves as the search key. Each search wraps setting Number in
    // BeginKeyRecord(key) and EndKeyRecord.
    oxel::TOxelDBListItem& key = dataSet.Store()->ScratchRecord();
    oxel::Field& number = dataSet.FieldByName("Number");
    const Keys& keys = TheKeys();
    for (auto _ : state) {
        int found = 0;
        for (int i = 0; i < searchCount; ++i) {
            dataSet.BeginKeyRecord(key);
            // For i below 100,000, i * 7 stays under 700,000, which is less than recordCount, so
            // the modulo never wraps. Every seventh stored key is searched, and each one exists.
            number.SetAsInteger(keys.numbers[static_cast<std::size_t>(i * 7 % recordCount)]);
            dataSet.EndKeyRecord();
            found += index.FindKey(key, -1, {}, {}).found ? 1 : 0;
        }
        benchmark::DoNotOptimize(found);
    }
    index.SetOptions({oxel::ioNonMaintained});
}

void Locates(benchmark::State& state) {
    oxel::TOxelDataSet& dataSet = Filled();
    oxel::TOxelIndex& index = IndexOn("Number");
    index.SetOptions({});
    // The index name matches the one IndexOn gave, and it is cleared again after the loop.
    dataSet.SetIndexName("Number");
    const Keys& keys = TheKeys();
    // One single-element value vector is reused for every Locate call.
    std::vector<oxel::Variant> value(1);
    for (auto _ : state) {
        int found = 0;
        for (int i = 0; i < searchCount; ++i) {
            value[0] = oxel::Variant(keys.numbers[static_cast<std::size_t>(i * 7 % recordCount)]);
            found += dataSet.Locate("Number", value, {}) ? 1 : 0;
        }
        benchmark::DoNotOptimize(found);
    }
    dataSet.SetIndexName("");
    index.SetOptions({oxel::ioNonMaintained});
}

void LowerBound(benchmark::State& state) {
    // The copy is sorted once, outside the timed loop, so only the searches are timed.
    std::vector<std::int32_t> sorted = TheKeys().numbers;
    std::sort(sorted.begin(), sorted.end());
    const Keys& keys = TheKeys();
    for (auto _ : state) {
        int found = 0;
        for (int i = 0; i < searchCount; ++i) {
            const std::int32_t wanted = keys.numbers[static_cast<std::size_t>(i * 7 % recordCount)];
            const auto at = std::lower_bound(sorted.begin(), sorted.end(), wanted);
            found += at != sorted.end() && *at == wanted ? 1 : 0;
        }
        benchmark::DoNotOptimize(found);
    }
}

// A fresh dataset on each pass. When indexed, the index is added, activated and selected before
// any record is posted, and the first 100,000 keys arrive in their random order.
void AppendPost(benchmark::State& state, bool indexed) {
    const Keys& keys = TheKeys();
    for (auto _ : state) {
        oxel::TOxelDataSet dataSet;
        dataSet.FastFields().SetText("Number,3,0\nText,1,20\n");
        dataSet.Open();
        if (indexed) {
            oxel::TOxelIndex& index = dataSet.Indexes().Add();
            index.SetName("ByNumber");
            index.SetFields("Number");
            index.SetActive(true);
            dataSet.SetIndexName("ByNumber");
        }
        oxel::Field& number = dataSet.FieldByName("Number");
        oxel::Field& text = dataSet.FieldByName("Text");
        for (int i = 0; i < postCount; ++i) {
            dataSet.Append();
            number.SetAsInteger(keys.numbers[static_cast<std::size_t>(i)]);
            text.SetAsString(keys.texts[static_cast<std::size_t>(i)]);
            dataSet.Post();
        }
        benchmark::DoNotOptimize(dataSet.RecordCount());
    }
}

void AppendPostIndexed(benchmark::State& state) {
    AppendPost(state, true);
}

void AppendPostPlain(benchmark::State& state) {
    AppendPost(state, false);
}

} // namespace

// The iteration counts set here appear in the run names the comparisons below must match.
BENCHMARK(RebuildNumber)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(SortNumberPairs)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(RebuildText)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(SortTextPairs)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(FindKeys)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(Locates)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(LowerBound)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(AppendPostIndexed)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(AppendPostPlain)->Iterations(3)->Unit(benchmark::kMillisecond);

namespace {

using oxel::bench::RegisterComparison;
// Goals of 0.33, 0.25 and 0.2 allow about 3, 4 and 5 times the reference's time.
const int registered[] = {
    RegisterComparison({"index.rebuild.integer.1m", "RebuildNumber/iterations:3",
                        "SortNumberPairs/iterations:3", "std::sort of (key, id)", 0.33}),
    RegisterComparison({"index.rebuild.text20.1m", "RebuildText/iterations:3",
                        "SortTextPairs/iterations:3", "std::sort of (key, id)", 0.33}),
    RegisterComparison({"index.findkey.100k", "FindKeys/iterations:5", "LowerBound/iterations:5",
                        "std::lower_bound", 0.25}),
    RegisterComparison({"dataset.locate.100k", "Locates/iterations:5", "LowerBound/iterations:5",
                        "std::lower_bound", 0.2}),
    RegisterComparison({"index.append-post.100k", "AppendPostIndexed/iterations:3",
                        "AppendPostPlain/iterations:3", "no index", 0.25}),
};

} // namespace
