/*
 * Keeps the provider registrations of every connection in one vector under a mutex, and turns a
 * change into one tkDataSetUpdate message per matching registration. Send pushes to the
 * registrations of connections other than the sender, then hands the change to the publisher
 * outside the lock. Deliver does the same push for changes from other servers and skips no
 * connection. Entries are found by connection and dataset id, and providers are compared by a
 * normalised key.
 */
#include "server/broadcast_registry.h"

#include "messaging/string_line.h"
#include "messaging/tokens.h"
#include "platform/convert.h"

#include <algorithm>

namespace oxel::server {
namespace {

// The key is the text before the first byte 2, or all of it when there is none, since find returns
// npos and substr then keeps everything. That part is trimmed and upper-cased, so " orders"
// followed by byte 2 and a method matches "ORDERS".
std::string ProviderKey(std::string_view provider) {
    return UpperCase(std::string(Trim(provider.substr(0, provider.find('\x02')))));
}

} // namespace

void BroadcastRegistry::Register(const void* connection, std::int32_t dataSetId,
                                 std::string_view provider, std::string filter, Push push) {
    const std::lock_guard lock(m_mutex);
    // An earlier entry for the same connection and dataset is dropped first, so each connection's
    // dataset has at most one entry and registering again replaces its provider, filter and push.
    std::erase_if(m_entries, [&](const Entry& entry) {
        return entry.connection == connection && entry.dataSetId == dataSetId;
    });
    m_entries.push_back(
        {connection, dataSetId, ProviderKey(provider), std::move(filter), std::move(push)});
}

void BroadcastRegistry::Withdraw(const void* connection, std::int32_t dataSetId) {
    const std::lock_guard lock(m_mutex);
    std::erase_if(m_entries, [&](const Entry& entry) {
        return entry.connection == connection && entry.dataSetId == dataSetId;
    });
}

void BroadcastRegistry::WithdrawAll(const void* connection) {
    const std::lock_guard lock(m_mutex);
    std::erase_if(m_entries, [&](const Entry& entry) { return entry.connection == connection; });
}

void BroadcastRegistry::SetPublisher(Publisher publisher) {
    const std::lock_guard lock(m_mutex);
    m_publisher = std::move(publisher);
}

int BroadcastRegistry::Send(const void* sender, std::string_view provider,
                            const std::string& dataSetText) {
    const int sent = PushToRegistrations(sender, provider, dataSetText);
    Publisher publisher;
    {
        const std::lock_guard lock(m_mutex);
        // The publisher is copied under the lock, so SetPublisher on another thread cannot replace
        // it while it runs.
        publisher = m_publisher;
    }
    // Outside the lock: publishing waits for the database, and registrations must not.
    if (publisher) {
        publisher(std::string(provider), dataSetText);
    }
    return sent;
}

int BroadcastRegistry::Deliver(std::string_view provider, const std::string& dataSetText) {
    // A null sender excludes no connection.
    return PushToRegistrations(nullptr, provider, dataSetText);
}

int BroadcastRegistry::PushToRegistrations(const void* skipped, std::string_view provider,
                                           const std::string& dataSetText) {
    const std::string key = ProviderKey(provider);
    const std::lock_guard lock(m_mutex);
    int sent = 0;
    for (const Entry& entry : m_entries) {
        // An entry without a push function is skipped and not counted.
        if ((skipped != nullptr && entry.connection == skipped) || entry.provider != key ||
            !entry.push) {
            continue;
        }
        TOxelStringLine message;
        message.SetToken(tkDataSetUpdate);
        message.SetDataSetId(entry.dataSetId);
        message.AddField(dataSetText);
        // Push runs while the non-recursive mutex is held, so a push must not call back into this
        // registry.
        entry.push(message.SaveToText());
        ++sent;
    }
    return sent;
}

int BroadcastRegistry::Count() const {
    const std::lock_guard lock(m_mutex);
    return static_cast<int>(m_entries.size());
}

} // namespace oxel::server
