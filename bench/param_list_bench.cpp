// Saving and reading a 1,000-item param list in the standard form, beside copying the same
// serialised bytes with memcpy.

#include "bench/comparison.h"
#include "encoding/param_list.h"

#include <benchmark/benchmark.h>
#include <cstring>
#include <memory>
#include <random>
#include <string>

namespace {

// Each benchmark multiplies its iteration count by this to set items processed, so every figure is
// a rate of param items, not of bytes or calls.
constexpr int itemCount = 1000;

/// The same mixed list on every run: strings, integers, floats, booleans, date-times and blobs.
std::unique_ptr<oxel::TOxelParamList> BuildMixedList() {
    auto list = std::make_unique<oxel::TOxelParamList>();
    // Plain engine arithmetic, not distributions, so every standard library builds the same list.
    std::mt19937 random(1000);
    // A value in [0, 1): the engine's 32-bit output over 2^32, so an output of 2147483648 gives
    // 0.5.
    const auto fraction = [&] {
        return static_cast<double>(random()) / 4294967296.0;
    };
    // Makes length characters, each first plus random() % span: ('a', 26) gives lower-case
    // letters, ('\0', 256) any byte value, zero included.
    const auto bytes = [&](std::size_t length, char first, unsigned span) {
        std::string text(length, '\0');
        for (char& c : text) {
            c = static_cast<char>(first + random() % span);
        }
        return text;
    };
    for (int i = 0; i < itemCount; ++i) {
        oxel::TOxelParamItem& item = list->Add();
        item.SetName("Field" + std::to_string(i));
        // Six kinds in turn: of the 1,000 items, the kinds for remainders 0 to 3 get 167 each and
        // the other two 166 each.
        switch (i % 6) {
        case 0:
            item.SetAsString(bytes(1 + random() % 200, 'a', 26));
            break;
        case 1:
            item.SetAsInteger(static_cast<std::int32_t>(random()));
            break;
        case 2:
            // Spreads the fraction over [-1e6, 1e6).
            item.SetAsFloat(fraction() * 2e6 - 1e6);
            break;
        case 3:
            item.SetAsBoolean(random() % 2 == 0);
            break;
        case 4:
            item.SetAsDateTime(40000 + fraction() * 10000);
            break;
        default:
            item.SetAsBlob(bytes(1 + random() % 64, '\0', 256));
            break;
        }
    }
    return list;
}

const oxel::TOxelParamList& MixedList() {
    // Built once, on the first call, and shared by all three benchmarks, so its cost falls outside
    // every timed loop.
    static const std::unique_ptr<oxel::TOxelParamList> list = BuildMixedList();
    return *list;
}

void SaveStandard(benchmark::State& state) {
    const oxel::TOxelParamList& list = MixedList();
    for (auto _ : state) {
        benchmark::DoNotOptimize(list.SaveToString(false));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * itemCount);
}

void ReadStandard(benchmark::State& state) {
    // Serialised once, before the loop, so only parsing is timed, on the same bytes Memcpy copies.
    const std::string text = MixedList().SaveToString(false);
    for (auto _ : state) {
        benchmark::DoNotOptimize(oxel::TOxelParamList::CreateFromString(text, oxel::plfStandard));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * itemCount);
}

void Memcpy(benchmark::State& state) {
    const std::string text = MixedList().SaveToString(false);
    // Sized outside the loop so each iteration times the copy alone, with no allocation.
    std::string target(text.size(), '\0');
    for (auto _ : state) {
        std::memcpy(target.data(), text.data(), text.size());
        benchmark::DoNotOptimize(target.data());
        // Together with DoNotOptimize, this makes the copied bytes count as used, so the copy
        // cannot be dropped.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * itemCount);
}

BENCHMARK(SaveStandard)->Unit(benchmark::kMicrosecond);
BENCHMARK(ReadStandard)->Unit(benchmark::kMicrosecond);
BENCHMARK(Memcpy)->Unit(benchmark::kMicrosecond);

using oxel::bench::RegisterComparison;
// The calls run during static initialisation, storing each comparison against the Memcpy baseline
// before any benchmark runs.
const int registered[] = {
    RegisterComparison({"params.save.1000", "SaveStandard", "Memcpy", "memcpy", 0.01}),
    RegisterComparison({"params.read.1000", "ReadStandard", "Memcpy", "memcpy", 0.003}),
};

} // namespace
