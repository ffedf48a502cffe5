// Cutting framed blocks out of a byte stream that arrives in 4096-byte pieces, beside copying
// the same bytes with memcpy.

#include "bench/comparison.h"
#include "messaging/message_stack.h"

#include <benchmark/benchmark.h>
#include <cstring>
#include <random>
#include <string>

namespace {

// The stream is fed in pieces of this size, and the last piece may be shorter.
constexpr std::size_t pieceSize = 4096;
constexpr std::size_t streamBytes = 8 * 1024 * 1024;

/// Length-prefixed blocks of blockSize bytes each, about streamBytes in all.
std::string FramedStream(std::size_t blockSize) {
    // Seeding with the block size gives each argument its own payload, the same on every run; all
    // blocks of a stream share that payload.
    std::mt19937 random(static_cast<unsigned>(blockSize));
    std::string payload(blockSize, '\0');
    for (char& c : payload) {
        c = static_cast<char>(random());
    }
    std::string stream;
    // At least one block. For 1024-byte blocks this gives 8192 blocks of 1028 bytes each, and for
    // 4 MiB blocks just 2.
    const std::size_t count = std::max<std::size_t>(1, streamBytes / blockSize);
    for (std::size_t i = 0; i < count; ++i) {
        const auto length = static_cast<std::uint32_t>(blockSize);
        // The length goes out as four bytes, least significant first.
        for (int b = 0; b < 4; ++b) {
            stream += static_cast<char>(length >> (8 * b));
        }
        stream += payload;
    }
    return stream;
}

void Cut(benchmark::State& state) {
    // Built outside the timed loop, so only the cutting is timed.
    const std::string stream = FramedStream(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        // A fresh stack on each pass starts empty.
        oxel::TOxelMessageStack stack;
        for (std::size_t at = 0; at < stream.size(); at += pieceSize) {
            // substr clamps the last piece to whatever bytes are left.
            stack.AppendData(std::string_view(stream).substr(at, pieceSize));
            // Drains every complete block after each piece. A block spanning several pieces pops
            // only after its last piece arrives.
            while (stack.HasMessage()) {
                benchmark::DoNotOptimize(stack.PopMessage());
            }
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}

void Memcpy(benchmark::State& state) {
    const std::string stream = FramedStream(static_cast<std::size_t>(state.range(0)));
    std::string target(stream.size(), '\0');
    for (auto _ : state) {
        for (std::size_t at = 0; at < stream.size(); at += pieceSize) {
            // std::min keeps the last copy inside both buffers.
            std::memcpy(target.data() + at, stream.data() + at,
                        std::min(pieceSize, stream.size() - at));
        }
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}

BENCHMARK(Cut)->Arg(1024)->Arg(64 * 1024)->Arg(4 * 1024 * 1024)->Unit(benchmark::kMillisecond);
BENCHMARK(Memcpy)->Arg(1024)->Arg(64 * 1024)->Arg(4 * 1024 * 1024)->Unit(benchmark::kMillisecond);

using oxel::bench::RegisterComparison;
// The goals allow cutting up to 4 times memcpy's time for 1k blocks and up to twice for 64k and
// 4m.
const int registered[] = {
    RegisterComparison({"framing.cut.1k", "Cut/1024", "Memcpy/1024", "memcpy", 0.25}),
    RegisterComparison({"framing.cut.64k", "Cut/65536", "Memcpy/65536", "memcpy", 0.5}),
    RegisterComparison({"framing.cut.4m", "Cut/4194304", "Memcpy/4194304", "memcpy", 0.5}),
};

} // namespace
