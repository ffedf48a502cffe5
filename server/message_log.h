#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

namespace oxel::server {

/// Writes one line to standard error; lines of different threads never mix.
void LogLine(std::string_view line);

/// The server's message log that clients show: entries pushed one by one, and the whole log
/// as a dataset stream. Shared by every connection; keeps the newest MaxEntries.
class MessageLog {
public:
    struct Entry {
        std::int32_t id = 0;
        double time = 0; ///< day number
        std::string text;
    };

    static constexpr std::size_t MaxEntries = 10000;

    Entry Add(std::string text);
    /// The log in the dataset stream format, fields LogID, DT and Msg (20 characters: longer
    /// texts are cut there).
    std::string StreamImage() const;

private:
    mutable std::mutex m_mutex;
    std::deque<Entry> m_entries;
    std::int32_t m_lastId = 0;
};

} // namespace oxel::server
