/*
 * Compresses with a sliding-window match search whose output is coded by an adaptive Huffman tree,
 * and decodes that bit stream back. Literals and match lengths share one tree of symbolCount
 * leaves; a match also writes its distance, with the upper 6 bits in a fixed prefix code and the
 * lower 6 bits raw. Encoder and decoder must call AdaptiveTree::Update with the same symbols in
 * the same order, because the codes follow the changing counts. The stream carries no length or
 * end mark: the decoder is told the output size and returns nullopt if the bits run out before it
 * gets there.
 */
#include "encoding/lzh.h"

#include "encoding/lzh_window.h"
#include "encoding/output_buffer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace oxel {
namespace {

constexpr int ringSize = LzhWindow::ringSize;
constexpr int lookAhead = LzhWindow::lookAhead;
constexpr int threshold = 2;                             // matches longer than this are coded
constexpr int symbolCount = 256 - threshold + lookAhead; // 314 leaves
constexpr int tableSize = symbolCount * 2 - 1;           // nodes of the Huffman tree
constexpr int root = tableSize - 1;
// When the root's count reaches this, Update first halves every count, which bounds all
// frequencies.
constexpr unsigned maxFrequency = 0x8000;
// Progress is reported each time the consumed input passes another multiple of this.
constexpr std::size_t progressStep = 32768;

/// The fixed prefix code of a match position's upper 6 bits: how many codes of each length
/// (3 to 8 bits), assigned in increasing order.
struct PositionCode {
    std::array<std::uint8_t, 64> length{};
    std::array<std::uint8_t, 64> code{}; // left-aligned in 8 bits
    std::array<std::uint8_t, 256> decodeHigh{};
    std::array<std::uint8_t, 256> decodeLength{};

    PositionCode() {
        constexpr int countsByLength[9] = {0, 0, 0, 1, 3, 8, 12, 24, 16};
        int symbol = 0;
        unsigned next = 0;
        // A canonical code: codes of one length are consecutive, and moving to the next length
        // doubles the counter. Symbol 0 gets the only 3-bit code, 000; the counter then becomes 2,
        // so the three 4-bit codes are 0010, 0011 and 0100.
        for (int bits = 3; bits <= 8; ++bits) {
            for (int i = 0; i < countsByLength[bits]; ++i, ++symbol, ++next) {
                length[static_cast<std::size_t>(symbol)] = static_cast<std::uint8_t>(bits);
                code[static_cast<std::size_t>(symbol)] =
                    static_cast<std::uint8_t>(next << (8 - bits));
            }
            next <<= 1;
        }
        for (int s = 0; s < 64; ++s) {
            const int bits = length[static_cast<std::size_t>(s)];
            const int first = code[static_cast<std::size_t>(s)];
            // Every byte that begins with a symbol's code maps to that symbol: the 3-bit code of
            // symbol 0 fills bytes 0x00 to 0x1F, so one 8-bit read identifies any code.
            for (int byte = first; byte < first + (1 << (8 - bits)); ++byte) {
                decodeHigh[static_cast<std::size_t>(byte)] = static_cast<std::uint8_t>(s);
                decodeLength[static_cast<std::size_t>(byte)] = static_cast<std::uint8_t>(bits);
            }
        }
    }
};

const PositionCode& Positions() {
    // Built once on first use; the language makes that initialization thread-safe.
    static const PositionCode code;
    return code;
}

/// The adaptive Huffman tree shared by encoder and decoder; both update it after every symbol.
class AdaptiveTree {
public:
    AdaptiveTree() {
        // Leaves start at nodes 0 to symbolCount-1, one per symbol; a son value at or above
        // tableSize marks a leaf and holds its symbol plus tableSize.
        for (int i = 0; i < symbolCount; ++i) {
            m_frequency[i] = 1;
            m_son[i] = i + tableSize;
            m_parent[i + tableSize] = i;
        }
        // Each internal node j gets the consecutive sons i and i+1, so counts rise with node
        // index, the order that Update keeps.
        for (int i = 0, j = symbolCount; j <= root; i += 2, ++j) {
            m_frequency[j] = m_frequency[i] + m_frequency[i + 1];
            m_son[j] = i;
            m_parent[i] = m_parent[i + 1] = j;
        }
        // A sentinel larger than maxFrequency that ends Update's scan for a bigger count.
        m_frequency[tableSize] = 0xFFFF;
        // The root's parent is 0, which ends the upward walk in Update.
        m_parent[root] = 0;
    }

    /// The code of symbol c: its length and its bits, the root's choice most significant.
    std::pair<int, std::uint32_t> Code(int c) const {
        std::uint32_t bits = 0;
        int length = 0;
        // Starts at the node holding the leaf and walks up, taking one bit per edge; the bits
        // gathered first sit lowest, so the root's choice ends up most significant.
        int node = m_parent[c + tableSize];
        do {
            // An odd node is the second son: its bit is 1.
            bits |= static_cast<std::uint32_t>(node & 1) << length;
            ++length;
        } while ((node = m_parent[node]) != root);
        return {length, bits};
    }

    int Root() const { return m_son[root]; }
    int Son(int node) const { return m_son[node]; }

    void Update(int c) {
        // Halving comes before counting, so the root never passes maxFrequency.
        if (m_frequency[root] == maxFrequency) {
            Rebuild();
        }
        c = m_parent[c + tableSize];
        do {
            const unsigned k = ++m_frequency[c];
            int l = c + 1;
            // When the new count exceeds the next node's, the node moves past every node with a
            // smaller count so that counts stay sorted by index: l ends as the last such node, and
            // the subtrees at c and l trade places.
            if (k > m_frequency[l]) {
                while (k > m_frequency[++l]) {
                }
                --l;
                m_frequency[c] = m_frequency[l];
                m_frequency[l] = k;
                const int i = m_son[c];
                // Sons move with their subtree; the sibling i + 1 of an internal son gets the new
                // parent too.
                m_parent[i] = l;
                if (i < tableSize) {
                    m_parent[i + 1] = l;
                }
                const int j = m_son[l];
                m_son[l] = i;
                m_parent[j] = c;
                if (j < tableSize) {
                    m_parent[j + 1] = c;
                }
                m_son[c] = j;
                // Counting carries on upward from the node's new place.
                c = l;
            }
        } while ((c = m_parent[c]) != 0);
    }

private:
    /// Halves every frequency and rebuilds the tree when the root's count reaches the limit.
    void Rebuild() {
        int j = 0;
        for (int i = 0; i < tableSize; ++i) {
            if (m_son[i] >= tableSize) {
                // Leaves are gathered at the front with their counts halved, rounded up so none
                // falls to zero: 3 becomes 2 and 1 stays 1.
                m_frequency[j] = (m_frequency[i] + 1) / 2;
                m_son[j] = m_son[i];
                ++j;
            }
        }
        for (int i = 0, n = symbolCount; n < tableSize; i += 2, ++n) {
            const unsigned f = m_frequency[i] + m_frequency[i + 1];
            m_frequency[n] = f;
            int k = n - 1;
            // Each sum goes where it keeps the counts sorted, and later entries shift up by one.
            while (f < m_frequency[k]) {
                --k;
            }
            ++k;
            std::memmove(&m_frequency[k + 1], &m_frequency[k], (n - k) * sizeof m_frequency[0]);
            m_frequency[k] = f;
            std::memmove(&m_son[k + 1], &m_son[k], (n - k) * sizeof m_son[0]);
            m_son[k] = i;
        }
        // Parents are rebuilt from the son links in a single pass.
        for (int i = 0; i < tableSize; ++i) {
            const int k = m_son[i];
            if (k >= tableSize) {
                m_parent[k] = i;
            } else {
                m_parent[k] = m_parent[k + 1] = i;
            }
        }
    }

    unsigned m_frequency[tableSize + 1];
    int m_parent[tableSize + symbolCount];
    int m_son[tableSize];
};

class BitWriter {
public:
    explicit BitWriter(std::string& out) : m_out(out) {}

    /// Writes the low `length` bits of `bits`, most significant first.
    void Put(int length, std::uint32_t bits) {
        // Fewer than 8 bits stay pending between calls, so lengths up to 32 fit in the 64-bit
        // buffer.
        m_pending = (m_pending << length) | (bits & ((std::uint64_t{1} << length) - 1));
        m_used += length;
        while (m_used >= 8) {
            m_used -= 8;
            m_out += static_cast<char>((m_pending >> m_used) & 0xFF);
        }
        m_pending &= (std::uint64_t{1} << m_used) - 1;
    }
    void Flush() {
        if (m_used > 0) {
            // The last partial byte is padded with zero bits at its low end.
            m_out += static_cast<char>((m_pending << (8 - m_used)) & 0xFF);
        }
    }

private:
    std::string& m_out;
    std::uint64_t m_pending = 0;
    int m_used = 0;
};

class BitReader {
public:
    explicit BitReader(std::string_view in) : m_in(in) {}

    bool Exhausted() const { return m_overrun; }
    int Bit() {
        // Past the end, Bit returns 0 and sets the overrun flag, which the decoder checks before
        // using a symbol.
        if (m_position >= m_in.size() * 8) {
            m_overrun = true;
            return 0;
        }
        const int bit =
            (static_cast<unsigned char>(m_in[m_position / 8]) >> (7 - m_position % 8)) & 1;
        ++m_position;
        return bit;
    }
    int Byte() {
        int value = 0;
        for (int i = 0; i < 8; ++i) {
            value = (value << 1) | Bit();
        }
        return value;
    }

private:
    std::string_view m_in;
    std::size_t m_position = 0;
    bool m_overrun = false;
};

} // namespace

std::string LzhEncode(std::string_view input, const CodecProgress& progress) {
    std::string out;
    LzhEncode(input, out, progress);
    return out;
}

void LzhEncode(std::string_view input, std::string& out, const CodecProgress& progress) {
    if (input.empty()) {
        return;
    }
    // Text codes to well under half its length: room for that at once, so that a large output
    // is not faulted in page by page nor copied as it grows.
    const std::size_t start = out.size();
    ReserveOutput(out, start + input.size() / 2 + 64);
    // The coder's state (about 60 KB) on the stack: under the sanitizers a fresh heap block per
    // call costs more than coding a short input.
    AdaptiveTree tree;
    LzhWindow window(input);
    BitWriter writer(out);
    const PositionCode& positions = Positions();

    // Counts the input bytes handed to the window; the window is built from input, and the loop
    // feeds it from this index on.
    std::size_t consumed = std::min(input.size(), std::size_t{lookAhead});
    // Bytes of the look-ahead that are input: fewer than lookAhead only near the end.
    int left = static_cast<int>(consumed);
    std::size_t nextReport = progressStep;
    do {
        // Capped at the look-ahead bytes that are real input, so a match never runs past the end.
        int matchLength = std::min(window.MatchLength(), left);
        // Matches of threshold bytes or fewer are sent as one literal that consumes one byte.
        if (matchLength <= threshold) {
            matchLength = 1;
            const auto [bits, code] = tree.Code(window.Current());
            writer.Put(bits, code);
            tree.Update(window.Current());
        } else {
            // Length 3 maps to symbol 256 and each longer length to the next symbol; the decoder
            // inverts this with symbol - 255 + threshold.
            const int symbol = 255 - threshold + matchLength;
            const auto [bits, code] = tree.Code(symbol);
            writer.Put(bits, code);
            tree.Update(symbol);
            // Distance 100 gives position 99: the upper bits, 1, go through the fixed code and the
            // lower 6 bits, 35, are written raw.
            const int position = window.MatchDistance() - 1;
            const int high = position >> 6;
            const int codeLength = positions.length[static_cast<std::size_t>(high)];
            writer.Put(codeLength,
                       positions.code[static_cast<std::size_t>(high)] >> (8 - codeLength));
            writer.Put(6, static_cast<std::uint32_t>(position & 0x3F));
        }
        for (int i = 0; i < matchLength; ++i) {
            if (consumed < input.size()) {
                window.Advance(static_cast<unsigned char>(input[consumed++]));
            } else {
                // Once the input is used up, each step shrinks the look-ahead instead, and the
                // loop ends when none is left.
                --left;
                window.Advance(-1);
            }
        }
        // Reports the bytes consumed and the bytes this call has appended.
        if (progress && consumed >= nextReport) {
            progress(consumed, out.size() - start);
            nextReport += progressStep;
        }
    } while (left > 0);
    writer.Flush();
}

std::optional<std::string> LzhDecode(std::string_view stream, std::size_t length) {
    std::string out;
    // Grow with the output instead of trusting the declared length: room first for a few times
    // the stream, as text gives.
    ReserveOutput(out, std::min(length, 4 * stream.size()));
    AdaptiveTree tree;
    BitReader reader(stream);
    const PositionCode& positions = Positions();
    unsigned char text[ringSize];
    // A copy that reaches back before the first output byte reads this initial fill.
    std::memset(text, ' ', ringSize - lookAhead);
    std::memset(text + ringSize - lookAhead, 0, lookAhead);
    int r = ringSize - lookAhead;
    const auto emit = [&](unsigned char c) {
        out += static_cast<char>(c);
        text[r++] = c;
        r &= ringSize - 1;
    };
    // Stops once length bytes are out; any bits after that are ignored.
    while (out.size() < length) {
        int node = tree.Root();
        while (node < tableSize) {
            // Bit 0 takes the first son and bit 1 the second, until the index reaches the leaves
            // at tableSize and above.
            node = tree.Son(node + reader.Bit());
        }
        const int symbol = node - tableSize;
        tree.Update(symbol);
        // A symbol read partly from bits past the end is discarded.
        if (reader.Exhausted()) {
            return std::nullopt;
        }
        if (symbol < 256) {
            emit(static_cast<unsigned char>(symbol));
            continue;
        }
        // The first 8 bits hold the upper code and some of the raw bits; a code of length n needs
        // n - 2 more bits to complete the 6 raw ones, so a 3-bit code reads 9 bits in all.
        int bits = reader.Byte();
        const int high = positions.decodeHigh[static_cast<std::size_t>(bits)];
        for (int extra = positions.decodeLength[static_cast<std::size_t>(bits)] - 2; extra > 0;
             --extra) {
            bits = (bits << 1) | reader.Bit();
        }
        if (reader.Exhausted()) {
            return std::nullopt;
        }
        const int position = (high << 6) | (bits & 0x3F);
        // The source lies position + 1 bytes back from the write index, wrapping around the ring.
        const int from = (r - position - 1) & (ringSize - 1);
        const int count = symbol - 255 + threshold;
        // The copy stops at length even in the middle of a match.
        for (int k = 0; k < count && out.size() < length; ++k) {
            // Copied byte by byte, so an overlapping copy repeats recent output: distance 1 with
            // count 5 repeats the last byte five times.
            emit(text[(from + k) & (ringSize - 1)]);
        }
    }
    return out;
}

} // namespace oxel
