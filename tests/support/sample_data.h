/*
 * Builds repeatable test input from a std::mt19937 seeded by the caller, so a given seed repeats
 * its output. RowText makes text-like rows with many repeats, and RandomBytes makes bytes without
 * any pattern.
 */
#pragma once

// Deterministic inputs for codec tests and benchmarks.

#include <cstdint>
#include <random>
#include <string>

namespace oxel::test {

/// Bytes that look like rows of a small company's tables: repetitive, text-like.
inline std::string RowText(std::size_t size, std::uint32_t seed = 1) {
    static const char* const names[] = {"Smith",  "Jones", "Brown", "Taylor",
                                        "Wilson", "Evans", "Thomas"};
    static const char* const departments[] = {"Sales", "Accounts", "Stores", "Research", "Support"};
    std::mt19937 random(seed);
    std::string text;
    text.reserve(size + 128);
    // Each row looks like 7|Evans|Stores|43125.00|2017-04-13 followed by CRLF, with salary 20000
    // to 79999, year 2010 to 2025, month 1 to 9 and day 10 to 19.
    for (std::uint32_t row = 1; text.size() < size; ++row) {
        text += std::to_string(row) + "|" + names[random() % 7] + "|" + departments[random() % 5] +
                "|" + std::to_string(20000 + random() % 60000) + ".00|20" +
                std::to_string(10 + random() % 16) + "-0" + std::to_string(1 + random() % 9) +
                "-1" + std::to_string(random() % 10) + "\r\n";
    }
    // The loop can overshoot by part of a row, so resize cuts the text to exactly size bytes.
    text.resize(size);
    return text;
}

/// Bytes without structure.
inline std::string RandomBytes(std::size_t size, std::uint32_t seed = 2) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(random());
    }
    return bytes;
}

} // namespace oxel::test
