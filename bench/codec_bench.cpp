// Our codecs and cipher over 32 MB of text-like rows and 32 MB of random bytes, beside zlib at
// level 1 and OpenSSL's DES, all on the same inputs in one run.

#include "bench/comparison.h"
#include "encoding/des.h"
#include "encoding/lzrw1.h"
#include "encoding/zlib_codec.h"
#include "tests/support/sample_data.h"

#include <benchmark/benchmark.h>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <zlib.h>

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>

namespace {

// 32 MiB, or 33,554,432 bytes, per corpus. SetBytes derives throughput from the corpus size.
constexpr std::size_t corpusBytes = 32 * 1024 * 1024;
// Eight characters plus the terminating NUL. OpenSslKeys copies only sizeof(DES_cblock), which is
// 8 bytes.
constexpr char desKey[] = "benchkey";

// The values index PerCorpus::m_forms, which has two slots, so they must stay 0 and 1.
enum class Corpus { Text = 0, Random = 1 };

// Built on first call, with thread-safe static initialisation, so a run that never touches this
// corpus never generates it.
const std::string& TextInput() {
    static const std::string text = oxel::test::RowText(corpusBytes);
    return text;
}

const std::string& RandomInput() {
    static const std::string random = oxel::test::RandomBytes(corpusBytes);
    return random;
}

const std::string& Input(Corpus corpus) {
    return corpus == Corpus::Text ? TextInput() : RandomInput();
}

/// A form of each corpus, made on first use so a filtered run builds only what it needs.
class PerCorpus {
public:
    explicit PerCorpus(std::function<std::string(const std::string&)> make)
        : m_make(std::move(make)) {}

    // Makes the form once and caches it. The slot is never reset, so the returned reference stays
    // valid for the rest of the run. Benchmarks call this before their loop, which keeps the
    // making out of the timing.
    const std::string& operator()(Corpus corpus) {
        auto& slot = m_forms[static_cast<int>(corpus)];
        if (!slot) {
            slot = m_make(Input(corpus));
        }
        return *slot;
    }

private:
    std::function<std::string(const std::string&)> m_make;
    std::optional<std::string> m_forms[2];
};

// A fresh compressor per call, used only to build the cached streams that the expand benchmarks
// read.
std::string CompressWith(oxel::TCompressMode mode, const std::string& input) {
    oxel::TOxelCompress compress;
    compress.SetCompressMode(mode);
    return compress.CompressString(input);
}

// Global objects whose construction only stores the maker, so no compression happens during static
// initialisation.
PerCorpus lzrw1Streams([](const std::string& input) { return CompressWith(oxel::Fast, input); });
PerCorpus lzhStreams([](const std::string& input) { return CompressWith(oxel::Good, input); });
// ZLibCompressString replaces its argument in place, so the maker compresses a copy at level 1.
PerCorpus zlibStreams([](const std::string& input) {
    std::string stream = input;
    oxel::ZLibCompressString(stream, 1);
    return stream;
});

// Iterations times the uncompressed corpus size, for compressors and expanders alike. For example,
// 10 iterations give 335,544,320 bytes.
void SetBytes(benchmark::State& state, Corpus corpus) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(Input(corpus).size()));
}

// Our compressor, through the string interface a message transform uses.

void Compress(benchmark::State& state, oxel::TCompressMode mode, Corpus corpus) {
    // One compressor, set to the mode once, is reused for every iteration.
    const std::string& input = Input(corpus);
    oxel::TOxelCompress compress;
    compress.SetCompressMode(mode);
    for (auto _ : state) {
        benchmark::DoNotOptimize(compress.CompressString(input));
    }
    SetBytes(state, corpus);
}

void Expand(benchmark::State& state, PerCorpus& streams, Corpus corpus) {
    const std::string& stream = streams(corpus);
    // No mode is set before DecompressString, and this same path expands both lzrw1Streams and
    // lzhStreams.
    oxel::TOxelCompress compress;
    for (auto _ : state) {
        benchmark::DoNotOptimize(compress.DecompressString(stream));
    }
    SetBytes(state, corpus);
}

void Lzrw1Compress(benchmark::State& state, Corpus corpus) {
    Compress(state, oxel::Fast, corpus);
}
void Lzrw1Expand(benchmark::State& state, Corpus corpus) {
    Expand(state, lzrw1Streams, corpus);
}
void LzhCompress(benchmark::State& state, Corpus corpus) {
    Compress(state, oxel::Good, corpus);
}
void LzhExpand(benchmark::State& state, Corpus corpus) {
    Expand(state, lzhStreams, corpus);
}

// zlib level 1 called directly: the reference for the compressors.

void ZlibDeflate(benchmark::State& state, Corpus corpus) {
    const std::string& input = Input(corpus);
    // compressBound is big enough for a single deflate call with Z_FINISH to write the whole
    // stream. A smaller buffer would not reach Z_STREAM_END.
    std::string output(compressBound(static_cast<uLong>(input.size())), '\0');
    for (auto _ : state) {
        // Zero-initialising leaves zalloc, zfree and opaque null, which selects zlib's default
        // allocator. Setting the stream up inside the loop counts that cost each time.
        z_stream stream{};
        // Level 1, window bits 15 (the zlib header and Adler-32 wrapper) and memory level 8.
        deflateInit2(&stream, 1, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
        stream.avail_in = static_cast<uInt>(input.size());
        stream.next_out = reinterpret_cast<Bytef*>(output.data());
        stream.avail_out = static_cast<uInt>(output.size());
        // Z_STREAM_END means all input was consumed and the output flushed.
        const int status = deflate(&stream, Z_FINISH);
        deflateEnd(&stream);
        if (status != Z_STREAM_END) {
            // The break ends the loop at once rather than running more iterations on a failed
            // stream.
            state.SkipWithError("deflate did not finish");
            break;
        }
        benchmark::DoNotOptimize(output.data());
        // ClobberMemory makes the compiler treat the writes into output as observed, so the work
        // cannot be dropped.
        benchmark::ClobberMemory();
    }
    SetBytes(state, corpus);
}

void ZlibInflate(benchmark::State& state, Corpus corpus) {
    const std::string& input = Input(corpus);
    const std::string& compressed = zlibStreams(corpus);
    // Inflating restores exactly the original bytes, so the input size is the exact output space
    // needed.
    std::string output(input.size(), '\0');
    for (auto _ : state) {
        z_stream stream{};
        // Window bits 15 reads a zlib-wrapped stream. A stream in another format would not reach
        // Z_STREAM_END, and the benchmark would skip.
        inflateInit2(&stream, 15);
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
        stream.avail_in = static_cast<uInt>(compressed.size());
        stream.next_out = reinterpret_cast<Bytef*>(output.data());
        stream.avail_out = static_cast<uInt>(output.size());
        const int status = inflate(&stream, Z_FINISH);
        inflateEnd(&stream);
        if (status != Z_STREAM_END) {
            state.SkipWithError("inflate did not finish");
            break;
        }
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    SetBytes(state, corpus);
}

// Our zlib wrapper. It replaces its argument, so each run starts from a fresh copy made
// outside the timing.

void ZlibWrapperCompress(benchmark::State& state, Corpus corpus) {
    const std::string& input = Input(corpus);
    for (auto _ : state) {
        // The copy is needed because the wrapper overwrites its argument. Pausing keeps the copy
        // out of the figure, though the pause and resume calls cost a little themselves.
        state.PauseTiming();
        std::string data = input;
        state.ResumeTiming();
        oxel::ZLibCompressString(data, 1);
        benchmark::DoNotOptimize(data.data());
    }
    SetBytes(state, corpus);
}

void ZlibWrapperExpand(benchmark::State& state, Corpus corpus) {
    const std::string& compressed = zlibStreams(corpus);
    for (auto _ : state) {
        state.PauseTiming();
        std::string data = compressed;
        state.ResumeTiming();
        oxel::ZLibDecompressString(data);
        benchmark::DoNotOptimize(data.data());
    }
    SetBytes(state, corpus);
}

// DES in ECB mode over the random corpus: ours through the message framing, OpenSSL block by
// block into a buffer made once.

const oxel::DESRoundKeys& OurKeys() {
    // Our key schedule is made once and shared by encryption, decryption and desFramed.
    static const oxel::DESRoundKeys keys = oxel::DESKeySchedule(desKey);
    return keys;
}

const DES_key_schedule& OpenSslKeys() {
    // DES_set_key_unchecked builds the schedule without checking key parity or weak keys.
    static const DES_key_schedule keys = [] {
        DES_cblock key;
        std::memcpy(key, desKey, sizeof key);
        DES_key_schedule schedule;
        DES_set_key_unchecked(&key, &schedule);
        return schedule;
    }();
    return keys;
}

// Our ciphertext of the random corpus. OpenSslDes treats its first 4 bytes as framing and the rest
// as cipher blocks.
PerCorpus desFramed([](const std::string& input) {
    return oxel::DESEncryptString(input, &OurKeys());
});

void DesEncrypt(benchmark::State& state) {
    const std::string& input = Input(Corpus::Random);
    for (auto _ : state) {
        // The timing includes our message framing as well as the cipher.
        benchmark::DoNotOptimize(oxel::DESEncryptString(input, &OurKeys()));
    }
    SetBytes(state, Corpus::Random);
}

void DesDecrypt(benchmark::State& state) {
    const std::string& framed = desFramed(Corpus::Random);
    for (auto _ : state) {
        benchmark::DoNotOptimize(oxel::DESDecryptString(framed, &OurKeys()));
    }
    SetBytes(state, Corpus::Random);
}

// Encryption reads the plain corpus. Decryption reads our ciphertext with the 4 framing bytes
// dropped. Only the first 4096 bytes of output are checked against the other side.
void OpenSslDes(benchmark::State& state, int direction) {
    // A copy, not const: OpenSSL's input block type is not const-qualified.
    std::string input =
        direction == DES_ENCRYPT ? Input(Corpus::Random) : desFramed(Corpus::Random).substr(4);
    // The two must compute the same cipher for the comparison to mean anything.
    const std::string expected = direction == DES_ENCRYPT
                                     ? desFramed(Corpus::Random).substr(4, 4096)
                                     : Input(Corpus::Random).substr(0, 4096);
    // Encrypting 33,554,432 bytes is 4,194,304 blocks of 8 bytes, each done by one DES_ecb_encrypt
    // call.
    std::string output(input.size(), '\0');
    // A local, non-const copy of the schedule, because DES_ecb_encrypt takes a non-const pointer.
    DES_key_schedule keys = OpenSslKeys();
    for (auto _ : state) {
        for (std::size_t at = 0; at < input.size(); at += 8) {
            DES_ecb_encrypt(reinterpret_cast<const_DES_cblock*>(input.data() + at),
                            reinterpret_cast<DES_cblock*>(output.data() + at), &keys, direction);
        }
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    // Checked after the loop, so the comparison costs nothing in the timing.
    if (output.compare(0, expected.size(), expected) != 0) {
        state.SkipWithError("OpenSSL and our DES disagree");
    }
    SetBytes(state, Corpus::Random);
}

void OpenSslDesEncrypt(benchmark::State& state) {
    OpenSslDes(state, DES_ENCRYPT);
}
void OpenSslDesDecrypt(benchmark::State& state) {
    OpenSslDes(state, DES_DECRYPT);
}

using benchmark::kMillisecond;

// BENCHMARK_CAPTURE names become "Lzrw1Compress/text" and so on, which are the names the
// comparisons below use.
BENCHMARK_CAPTURE(Lzrw1Compress, text, Corpus::Text)->Unit(kMillisecond);
BENCHMARK_CAPTURE(Lzrw1Expand, text, Corpus::Text)->Unit(kMillisecond);
BENCHMARK_CAPTURE(Lzrw1Compress, random, Corpus::Random)->Unit(kMillisecond);
BENCHMARK_CAPTURE(Lzrw1Expand, random, Corpus::Random)->Unit(kMillisecond);
// LZH takes seconds over 32 MB: one pass each keeps the whole run short.
BENCHMARK_CAPTURE(LzhCompress, text, Corpus::Text)->Unit(kMillisecond)->Iterations(1);
// Iterations(1) adds "/iterations:1" to the name, so the comparison must use that form.
BENCHMARK_CAPTURE(LzhExpand, text, Corpus::Text)->Unit(kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(LzhCompress, random, Corpus::Random)->Unit(kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(LzhExpand, random, Corpus::Random)->Unit(kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(ZlibDeflate, text, Corpus::Text)->Unit(kMillisecond);
BENCHMARK_CAPTURE(ZlibInflate, text, Corpus::Text)->Unit(kMillisecond);
BENCHMARK_CAPTURE(ZlibDeflate, random, Corpus::Random)->Unit(kMillisecond);
BENCHMARK_CAPTURE(ZlibInflate, random, Corpus::Random)->Unit(kMillisecond);
BENCHMARK_CAPTURE(ZlibWrapperCompress, text, Corpus::Text)->Unit(kMillisecond);
BENCHMARK_CAPTURE(ZlibWrapperExpand, text, Corpus::Text)->Unit(kMillisecond);
BENCHMARK_CAPTURE(ZlibWrapperCompress, random, Corpus::Random)->Unit(kMillisecond);
BENCHMARK_CAPTURE(ZlibWrapperExpand, random, Corpus::Random)->Unit(kMillisecond);
BENCHMARK(DesEncrypt)->Unit(kMillisecond);
BENCHMARK(DesDecrypt)->Unit(kMillisecond);
BENCHMARK(OpenSslDesEncrypt)->Unit(kMillisecond);
BENCHMARK(OpenSslDesDecrypt)->Unit(kMillisecond);

using oxel::bench::RegisterComparison;
// Runs RegisterComparison for each pair at static initialisation. Each entry pairs one of ours
// with a reference benchmark by its exact registered name.
const int registered[] = {
    RegisterComparison(
        {"lzrw1.compress.text", "Lzrw1Compress/text", "ZlibDeflate/text", "zlib-1", 2.5}),
    RegisterComparison(
        {"lzrw1.expand.text", "Lzrw1Expand/text", "ZlibInflate/text", "inflate", 1.5}),
    RegisterComparison(
        {"lzrw1.compress.random", "Lzrw1Compress/random", "ZlibDeflate/random", "zlib-1", 2.5}),
    RegisterComparison(
        {"lzrw1.expand.random", "Lzrw1Expand/random", "ZlibInflate/random", "inflate", 1.5}),
    RegisterComparison(
        {"lzh.compress.text", "LzhCompress/text/iterations:1", "ZlibDeflate/text", "zlib-1", 0.1}),
    RegisterComparison(
        {"lzh.expand.text", "LzhExpand/text/iterations:1", "ZlibInflate/text", "inflate", 0.05}),
    RegisterComparison({"zlib.wrapper.compress.text", "ZlibWrapperCompress/text",
                        "ZlibDeflate/text", "zlib-1", 0.9}),
    RegisterComparison({"des.encrypt", "DesEncrypt", "OpenSslDesEncrypt", "openssl-des-ecb", 1.0}),
    RegisterComparison({"des.decrypt", "DesDecrypt", "OpenSslDesDecrypt", "openssl-des-ecb", 1.0}),
};

} // namespace
