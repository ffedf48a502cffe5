// A refused login by an unknown user name beside one by a known name with a wrong password:
// the two must cost the same, or the time of the answer tells which names exist.

#include "bench/comparison.h"
#include "server/user_store.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <fstream>

namespace {

const oxel::server::UserStore& Users() {
    static const oxel::server::UserStore users = [] {
        const std::string fileName = "server_bench_users";
        std::ofstream(fileName) << oxel::server::UserStore::HashLine("ann", "s3cret") << "\n";
        auto store = oxel::server::UserStore::LoadFromFile(fileName);
        std::remove(fileName.c_str());
        return store;
    }();
    return users;
}

void WrongPassword(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(Users().Verify("ann", "guess"));
    }
}

void UnknownName(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(Users().Verify("nobody", "guess"));
    }
}

} // namespace

BENCHMARK(WrongPassword)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(UnknownName)->Iterations(20)->Unit(benchmark::kMillisecond);

namespace {

// Ours is the wrong password, so the ratio is the unknown name's time over it: well below 1
// would mean unknown names are answered faster.
using oxel::bench::RegisterComparison;
const int registered[] = {
    RegisterComparison({"server.login.refusal-time", "WrongPassword/iterations:20",
                        "UnknownName/iterations:20", "an unknown name's", 0.8}),
};

} // namespace
