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
/// and a table indexed by record handle tells each record's chunk.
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
    void Insert(int position, TOxelDBListItem* record);
    /// Removes the record at position (0..Count-1).
    void RemoveAt(int position);
    /// The record's position; -1 when the list does not hold it.
    int PositionOf(const TOxelDBListItem* record) const;
    /// Replaces the whole list, in the order given.
    void Assign(const std::vector<TOxelDBListItem*>& records);
    void Clear();
    /// Every record, in order.
    std::vector<TOxelDBListItem*> Records() const;

private:
    struct Chunk {
        std::vector<TOxelDBListItem*> records;
        int ordinal = 0; ///< place in m_chunks
    };

    /// The chunk holding position and the position within it; position may be Count (the end
    /// of the last chunk).
    std::pair<Chunk*, int> Locate(int position) const;
    /// Records before the chunk.
    int Before(const Chunk& chunk) const;
    void AddToSize(int ordinal, int delta);
    /// Ordinals and the tree after chunks came or went.
    void Renumber();
    void SetHome(TOxelDBListItem* record, Chunk* chunk);
    void Split(Chunk& chunk);

    std::vector<std::unique_ptr<Chunk>> m_chunks;
    std::vector<int> m_tree;    ///< Fenwick tree of chunk sizes, 1-based
    std::vector<Chunk*> m_home; ///< by record handle; nullptr: not held
    int m_count = 0;
};

} // namespace oxel
