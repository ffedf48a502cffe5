/*
 * Keeps records in the caller's order, split into chunks of at most MaxChunk, with a Fenwick tree
 * over chunk sizes. Locate uses the tree to turn a position into a chunk and offset, and
 * CountBefore uses it to count the records ahead of a chunk. Chunk ordinal k keeps its size at
 * tree index k + 1, so each chunk's ordinal must equal its place in m_chunks. Insert and RemoveAt
 * change one chunk and patch the tree with AddToSize; when chunks are created or erased, Renumber
 * rebuilds ordinals, the tree and m_lastPrefixes. m_home, indexed by record handle, lets
 * PositionOf find a record's chunk without searching.
 */
#include "dataset/order_list.h"

#include "dataset/record_store.h"

#include <algorithm>

namespace oxel {

TOxelOrderList::TOxelOrderList() = default;
TOxelOrderList::~TOxelOrderList() = default;

// Sums tree indexes 1..ordinal, which hold chunks 0..ordinal-1, dropping the lowest set bit each
// step; for ordinal 3 it reads m_tree[3] (chunk 2) and m_tree[2] (chunks 0 and 1).
int TOxelOrderList::CountBefore(const Chunk& chunk) const {
    int sum = 0;
    for (int i = chunk.ordinal; i > 0; i -= i & -i) {
        sum += m_tree[static_cast<std::size_t>(i)];
    }
    return sum;
}

// Starts at the chunk's own index ordinal + 1 and climbs by the lowest set bit; with four chunks
// (tree size 5) and ordinal 0 it updates indexes 1, 2 and 4.
void TOxelOrderList::AddToSize(int ordinal, int delta) {
    const int size = static_cast<int>(m_tree.size());
    for (int i = ordinal + 1; i < size; i += i & -i) {
        m_tree[static_cast<std::size_t>(i)] += delta;
    }
}

void TOxelOrderList::Renumber() {
    // The tree is one longer than the chunk count because index 0 is unused.
    m_tree.assign(m_chunks.size() + 1, 0);
    // For tree size 5 m_topStep ends at 4; with no chunks (size 1) it stays 1, and Locate's
    // descent never moves.
    m_topStep = 1;
    while (m_topStep * 2 < static_cast<int>(m_tree.size())) {
        m_topStep *= 2;
    }
    m_lastPrefixes.resize(m_chunks.size());
    for (std::size_t i = 0; i < m_chunks.size(); ++i) {
        m_chunks[i]->ordinal = static_cast<int>(i);
        // An empty chunk exists only just after Insert creates the first one; its last prefix is
        // taken as 0.
        m_lastPrefixes[i] = m_chunks[i]->prefixes.empty() ? 0 : m_chunks[i]->prefixes.back();
        m_tree[i + 1] += static_cast<int>(m_chunks[i]->records.size());
        // Nodes are filled in ascending order, so node i + 1 already holds all its children's sums
        // when it passes its total to its parent (index 1 feeds 2, 2 feeds 4, 3 feeds 4), building
        // the tree in one linear pass.
        const std::size_t parent = (i + 1) + ((i + 1) & -(i + 1));
        if (parent < m_tree.size()) {
            m_tree[parent] += m_tree[i + 1];
        }
    }
}

std::pair<TOxelOrderList::Chunk*, int> TOxelOrderList::Locate(int position) const {
    if (m_chunks.empty()) {
        return {nullptr, 0};
    }
    // Positions at or past Count map to the end of the last chunk, which is where Insert appends.
    if (position >= m_count) {
        Chunk* last = m_chunks.back().get();
        return {last, static_cast<int>(last->records.size())};
    }
    // The largest ordinal whose chunks before it hold at most position records.
    int ordinal = 0;
    int rest = position;
    // Tries power-of-two steps from the largest and takes a step when the whole range below it
    // still fits in rest. With chunk sizes 3 and 4 the tree is [0, 3, 7] and m_topStep is 2; for
    // position 5, step 2 is refused (7 > 5) and step 1 is taken (3 <= 5), giving chunk 1 at offset
    // 2. Because the test is <=, a position exactly at a chunk's end moves on to the next chunk.
    for (int step = m_topStep; step > 0; step /= 2) {
        const int next = ordinal + step;
        if (next < static_cast<int>(m_tree.size()) &&
            m_tree[static_cast<std::size_t>(next)] <= rest) {
            ordinal = next;
            rest -= m_tree[static_cast<std::size_t>(next)];
        }
    }
    return {m_chunks[static_cast<std::size_t>(ordinal)].get(), rest};
}

TOxelDBListItem* TOxelOrderList::At(int position) const {
    // The bounds check keeps Locate off its end-of-list branch, so offset always names a record.
    if (position < 0 || position >= m_count) {
        return nullptr;
    }
    const auto [chunk, offset] = Locate(position);
    return chunk->records[static_cast<std::size_t>(offset)];
}

void TOxelOrderList::SetHome(TOxelDBListItem* record, Chunk* chunk) {
    const std::uint32_t handle = record->Handle();
    // Grows to at least handle + 1, or double the size when that is larger, so rising handles
    // cause only a logarithmic number of resizes.
    if (handle >= m_home.size()) {
        m_home.resize(std::max<std::size_t>(handle + 1, m_home.size() * 2), nullptr);
    }
    m_home[handle] = chunk;
}

void TOxelOrderList::Insert(int position, TOxelDBListItem* record, std::uint64_t prefix) {
    position = std::clamp(position, 0, m_count);
    // The first insertion creates one empty chunk and calls Renumber, so the tree and
    // m_lastPrefixes have a slot for it before Locate runs.
    if (m_chunks.empty()) {
        m_chunks.push_back(std::make_unique<Chunk>());
        Renumber();
    }
    auto [chunk, offset] = Locate(position);
    chunk->records.insert(chunk->records.begin() + offset, record);
    chunk->prefixes.insert(chunk->prefixes.begin() + offset, prefix);
    m_lastPrefixes[static_cast<std::size_t>(chunk->ordinal)] = chunk->prefixes.back();
    ++m_count;
    // The tree is patched before any split; Split's Renumber then rebuilds it anyway.
    AddToSize(chunk->ordinal, 1);
    SetHome(record, chunk);
    // A chunk splits only once it passes MaxChunk, at 513 records.
    if (chunk->records.size() > MaxChunk) {
        Split(*chunk);
    }
}

void TOxelOrderList::Split(Chunk& chunk) {
    auto second = std::make_unique<Chunk>();
    // For 513 records half is 256: the old chunk keeps 256 and the new one takes 257. Records and
    // prefixes split at the same index because their lengths stay equal.
    const auto half = chunk.records.begin() + static_cast<std::ptrdiff_t>(chunk.records.size() / 2);
    const auto halfPrefix =
        chunk.prefixes.begin() + static_cast<std::ptrdiff_t>(chunk.prefixes.size() / 2);
    second->records.assign(half, chunk.records.end());
    second->prefixes.assign(halfPrefix, chunk.prefixes.end());
    chunk.records.erase(half, chunk.records.end());
    chunk.prefixes.erase(halfPrefix, chunk.prefixes.end());
    for (TOxelDBListItem* moved : second->records) {
        SetHome(moved, second.get());
    }
    // The new chunk goes straight after the old one, shifting later ordinals, which is why
    // Renumber follows.
    m_chunks.insert(m_chunks.begin() + chunk.ordinal + 1, std::move(second));
    Renumber();
}

void TOxelOrderList::RemoveAt(int position) {
    if (position < 0 || position >= m_count) {
        return;
    }
    auto [chunk, offset] = Locate(position);
    TOxelDBListItem* record = chunk->records[static_cast<std::size_t>(offset)];
    m_home[record->Handle()] = nullptr;
    chunk->records.erase(chunk->records.begin() + offset);
    chunk->prefixes.erase(chunk->prefixes.begin() + offset);
    --m_count;
    // An emptied chunk is erased rather than kept; its ordinal is read before erase destroys it.
    if (chunk->records.empty()) {
        m_chunks.erase(m_chunks.begin() + chunk->ordinal);
        Renumber();
    } else {
        AddToSize(chunk->ordinal, -1);
        m_lastPrefixes[static_cast<std::size_t>(chunk->ordinal)] = chunk->prefixes.back();
    }
}

int TOxelOrderList::PositionOf(const TOxelDBListItem* record) const {
    const std::uint32_t handle = record->Handle();
    const Chunk* chunk = handle < m_home.size() ? m_home[handle] : nullptr;
    if (chunk == nullptr) {
        return -1;
    }
    // The home table names only the chunk, so the record is found by scanning at most MaxChunk
    // entries; a home that no longer holds the record gives -1.
    const auto found = std::find(chunk->records.begin(), chunk->records.end(), record);
    if (found == chunk->records.end()) {
        return -1;
    }
    return CountBefore(*chunk) + static_cast<int>(found - chunk->records.begin());
}

void TOxelOrderList::Assign(const std::vector<TOxelDBListItem*>& records,
                            const std::vector<std::uint64_t>& prefixes) {
    Clear();
    // Chunks start three quarters full, leaving room for insertions before they split.
    constexpr std::size_t fill = MaxChunk * 3 / 4;
    for (std::size_t from = 0; from < records.size(); from += fill) {
        auto chunk = std::make_unique<Chunk>();
        const std::size_t to = std::min(records.size(), from + fill);
        chunk->records.assign(records.begin() + static_cast<std::ptrdiff_t>(from),
                              records.begin() + static_cast<std::ptrdiff_t>(to));
        chunk->prefixes.assign(prefixes.begin() + static_cast<std::ptrdiff_t>(from),
                               prefixes.begin() + static_cast<std::ptrdiff_t>(to));
        for (TOxelDBListItem* record : chunk->records) {
            SetHome(record, chunk.get());
        }
        m_chunks.push_back(std::move(chunk));
    }
    m_count = static_cast<int>(records.size());
    Renumber();
}

void TOxelOrderList::Clear() {
    m_chunks.clear();
    // One zero entry stands for the unused index 0, so CountBefore and AddToSize stay in range on
    // an empty list.
    m_tree.assign(1, 0);
    m_lastPrefixes.clear();
    m_home.clear();
    m_count = 0;
}

std::vector<TOxelDBListItem*> TOxelOrderList::Records() const {
    std::vector<TOxelDBListItem*> records;
    records.reserve(static_cast<std::size_t>(m_count));
    for (const auto& chunk : m_chunks) {
        records.insert(records.end(), chunk->records.begin(), chunk->records.end());
    }
    return records;
}

} // namespace oxel
