#pragma once

// The list of records an index keeps in its order.

#include <cstdint>
#include <memory>
#include <vector>

namespace oxel {

class TOxelDBListItem;

/// Records in an order of the caller's making, by position. Inserting, removing, reading a
/// position and finding a record's position take logarithmic time (plus a walk of one chunk
/// of at most MaxChunk records), however long the list.
///
/// The records sit in chunks; a Fenwick tree over the chunk sizes turns positions into chunks,
/// and a table indexed by record handle tells each record's chunk. Beside each record the list
/// keeps a number the caller gives (a prefix of its key), so that a search can decide most
/// steps from numbers held together in memory instead of visiting the records.
class TOxelOrderList {
public:
    static constexpr std::size_t MaxChunk = 512;

    TOxelOrderList();
    ~TOxelOrderList();
    TOxelOrderList(const TOxelOrderList&) = delete;
    TOxelOrderList& operator=(const TOxelOrderList&) = delete;

    int Count() const { return m_count; }
    /// The record at position; nullptr outside 0..Count-1.
    TOxelDBListItem* At(int position) const;
    /// Inserts at position, clamped to 0..Count.
    void Insert(int position, TOxelDBListItem* record, std::uint64_t prefix);
    /// Removes the record at position (0..Count-1).
    void RemoveAt(int position);
    /// The record's position; -1 when the list does not hold it.
    int PositionOf(const TOxelDBListItem* record) const;
    /// Replaces the whole list, in the order given, each record with its prefix.
    void Assign(const std::vector<TOxelDBListItem*>& records,
                const std::vector<std::uint64_t>& prefixes);
    void Clear();
    /// Every record, in order.
    std::vector<TOxelDBListItem*> Records() const;
    /// The first position whose record does not come before the sought one, for an order in
    /// which those that do form a leading run (a lower bound). decide(prefix) answers -1
    /// (before), 1 (not before) or 0 (the prefix cannot tell); before(record) answers then.
    template <typename Decide, typename Before>
    int PartitionPoint(Decide decide, Before before) const {
        std::size_t low = 0;
        std::size_t high = m_chunks.size();
        while (low < high) {
            const std::size_t middle = low + (high - low) / 2;
            const int decided = decide(m_lastPrefixes[middle]);
            const bool passed =
                decided != 0 ? decided < 0 : before(m_chunks[middle]->records.back());
            if (passed) {
                low = middle + 1;
            } else {
                high = middle;
            }
        }
        if (low == m_chunks.size()) {
            return m_count;
        }
        const Chunk& chunk = *m_chunks[low];
        std::size_t first = 0;
        std::size_t last = chunk.records.size();
        while (first < last) {
            const std::size_t middle = first + (last - first) / 2;
            const int decided = decide(chunk.prefixes[middle]);
            if (decided != 0 ? decided < 0 : before(chunk.records[middle])) {
                first = middle + 1;
            } else {
                last = middle;
            }
        }
        return CountBefore(chunk) + static_cast<int>(first);
    }

private:
    struct Chunk {
        std::vector<TOxelDBListItem*> records;
        std::vector<std::uint64_t> prefixes; ///< beside records
        int ordinal = 0;                     ///< place in m_chunks
    };

    /// The chunk holding position and the position within it; position may be Count (the end
    /// of the last chunk).
    std::pair<Chunk*, int> Locate(int position) const;
    /// Records before the chunk.
    int CountBefore(const Chunk& chunk) const;
    void AddToSize(int ordinal, int delta);
    /// Ordinals and the tree after chunks came or went.
    void Renumber();
    void SetHome(TOxelDBListItem* record, Chunk* chunk);
    void Split(Chunk& chunk);

    std::vector<std::unique_ptr<Chunk>> m_chunks;
    std::vector<int> m_tree;                   ///< Fenwick tree of chunk sizes, 1-based
    int m_topStep = 1;                         ///< the largest power of two below m_tree.size()
    std::vector<std::uint64_t> m_lastPrefixes; ///< each chunk's last prefix
    std::vector<Chunk*> m_home;                ///< by record handle; nullptr: not held
    int m_count = 0;
};

} // namespace oxel
