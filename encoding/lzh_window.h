#pragma once

// The LZH encoder's window: a ring of 4096 bytes holding the current position's look-ahead of 60
// bytes and the strings before it, with a dictionary that finds the longest match for the
// current position.
//
// The dictionary keeps, per hash of the first three bytes, a binary search tree of the strings
// in the window with the newest string at the root, so every node is older than its parent. A
// new string becomes the root and splits the old tree around itself on its way down; a walk that
// meets a string which has left the window cuts the tree there, as everything below it is older
// still. Nothing is ever deleted, sorted input cannot grow a long chain, and a walk is bounded by
// maxDepth whatever the input.

#include "encoding/common_prefix.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace oxel {

class LzhWindow {
public:
    static constexpr int ringSize = 4096;
    static constexpr int lookAhead = 60;
    /// The farthest match whose bytes the ring still holds whole.
    static constexpr std::uint32_t maxDistance = ringSize - lookAhead;
    /// Absolute positions are renumbered before they reach this, keeping their ring index.
    static constexpr std::uint32_t renumberAt = 0x80000000;

    /// Blanks before the first position, whose look-ahead is the start of the input (at most
    /// lookAhead bytes). The lookAhead strings just before it are in the dictionary, as the
    /// expander's ring starts with the same blanks. startLap only moves the absolute positions
    /// (tests start near renumberAt).
    explicit LzhWindow(std::string_view firstBytes, std::uint32_t startLap = 2) {
        std::fill(std::begin(m_root), std::end(m_root), empty);
        constexpr int first = ringSize - lookAhead;
        std::memset(m_text, ' ', sizeof m_text);
        std::copy_n(firstBytes.begin(), std::min(firstBytes.size(), std::size_t{lookAhead}),
                    m_text + first);
        m_position = startLap * std::uint32_t{ringSize} + first - lookAhead - 1;
        for (int i = 0; i <= lookAhead; ++i) {
            Insert();
        }
    }

    unsigned char Current() const { return m_text[Index(m_position)]; }
    /// The longest match for the current position, counting up to lookAhead bytes even past the
    /// end of the input; the caller cuts it to what is left.
    int MatchLength() const { return m_matchLength; }
    /// How far back the match starts: 1 to maxDistance.
    int MatchDistance() const { return static_cast<int>(m_matchDistance); }

    /// Moves one position on; next (or -1 once the input is used up) enters the look-ahead.
    void Advance(int next) {
        if (next >= 0) {
            const int entering = Index(m_position + lookAhead);
            m_text[entering] = static_cast<unsigned char>(next);
            // The bytes after the ring's end repeat its start, so strings never wrap.
            if (entering < lookAhead - 1) {
                m_text[entering + ringSize] = static_cast<unsigned char>(next);
            }
        }
        Insert();
    }

private:
    static constexpr std::uint32_t empty = 0; // always out of the window: positions start higher
    static constexpr int maxDepth = 256;
    static constexpr int hashBits = 12;

    static int Index(std::uint32_t position) { return static_cast<int>(position & (ringSize - 1)); }

    static std::size_t Hash(const unsigned char* key) {
        const std::uint32_t value =
            (std::uint32_t{key[0]} << 16) | (std::uint32_t{key[1]} << 8) | key[2];
        return (value * 2654435761U) >> (32 - hashBits);
    }

    /// Adds the string at the next position and finds the longest match for it; among matches
    /// as long, the walk meets the nearest first.
    void Insert() {
        if (++m_position == renumberAt) {
            Renumber();
        }
        const std::uint32_t at = m_position;
        const int r = Index(at);
        const unsigned char* key = &m_text[r];
        std::uint32_t& root = m_root[Hash(key)];
        std::uint32_t candidate = root;
        root = at;
        // Where the next older string smaller (greater) than the key hangs in the new tree, and
        // how many bytes the last one put there shares with the key.
        std::uint32_t* lessSlot = &m_son[r][0];
        std::uint32_t* greaterSlot = &m_son[r][1];
        int lessLength = 0;
        int greaterLength = 0;
        // Locals, not members: the slots may alias members, which would keep these in memory.
        int matchLength = 0;
        std::uint32_t matchDistance = 0;
        for (int depth = maxDepth;; --depth) {
            const std::uint32_t distance = at - candidate;
            if (distance > maxDistance || depth == 0) {
                *lessSlot = *greaterSlot = empty;
                break;
            }
            const int c = Index(candidate);
            // Every string between the two bounds shares at least the shorter of their prefixes.
            const int length = static_cast<int>(CommonPrefixLength(
                key, &m_text[c], static_cast<std::size_t>(std::min(lessLength, greaterLength)),
                lookAhead));
            if (length > matchLength) {
                matchLength = length;
                matchDistance = distance;
            }
            if (length >= lookAhead) {
                // The same string: the new one takes its place and its sons.
                *lessSlot = m_son[c][0];
                *greaterSlot = m_son[c][1];
                break;
            }
            if (m_text[c + length] < key[length]) {
                *lessSlot = candidate;
                lessSlot = &m_son[c][1];
                candidate = *lessSlot;
                lessLength = length;
            } else {
                *greaterSlot = candidate;
                greaterSlot = &m_son[c][0];
                candidate = *greaterSlot;
                greaterLength = length;
            }
        }
        m_matchLength = matchLength;
        m_matchDistance = matchDistance;
    }

    /// Moves every position down by whole laps of the ring; links out of the window become empty.
    void Renumber() {
        const std::uint32_t shift = (m_position & ~std::uint32_t{ringSize - 1}) - 2 * ringSize;
        const auto renumber = [&](std::uint32_t& link) {
            link = m_position - link > maxDistance ? empty : link - shift;
        };
        std::for_each(std::begin(m_root), std::end(m_root), renumber);
        for (auto& sons : m_son) {
            renumber(sons[0]);
            renumber(sons[1]);
        }
        m_position -= shift;
    }

    unsigned char m_text[ringSize + lookAhead - 1];
    std::uint32_t m_root[std::size_t{1} << hashBits];
    std::uint32_t m_son[ringSize][2] = {};
    std::uint32_t m_position;
    int m_matchLength = 0;
    std::uint32_t m_matchDistance = 0;
};

} // namespace oxel
