#include "server/message_log.h"

#include "dataset/custom_data_set.h"
#include "platform/date_time.h"
#include "platform/variant.h"

#include <unistd.h>

namespace oxel::server {

namespace {

constexpr std::size_t messageWidth = 20;

} // namespace

void LogLine(std::string_view line) {
    // One write per line keeps the lines of different threads apart.
    std::string text(line);
    text += '\n';
    for (std::size_t written = 0; written < text.size();) {
        const ssize_t count = ::write(STDERR_FILENO, text.data() + written, text.size() - written);
        if (count <= 0) {
            return;
        }
        written += static_cast<std::size_t>(count);
    }
}

MessageLog::Entry MessageLog::Add(std::string text) {
    const std::lock_guard lock(m_mutex);
    m_entries.push_back({++m_lastId, Now(), std::move(text)});
    // Each request may add an entry: the log must not grow with a client's traffic.
    if (m_entries.size() > MaxEntries) {
        m_entries.pop_front();
    }
    return m_entries.back();
}

std::string MessageLog::StreamImage() const {
    TOxelDataSet log;
    log.FastFields().Add("LogID,3,0");
    log.FastFields().Add("DT,11,0");
    log.FastFields().Add("Msg,1," + std::to_string(messageWidth));
    log.Open();
    const std::lock_guard lock(m_mutex);
    for (const Entry& entry : m_entries) {
        log.AppendRecord({Variant(entry.id), Variant::FromDateTime(entry.time),
                          Variant(entry.text.substr(0, messageWidth))});
    }
    return DataSetToString(&log);
}

} // namespace oxel::server
