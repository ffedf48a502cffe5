#pragma once

// Provider broadcasts: client datasets register for a provider (tkProviderRegister); after a
// change applied through that provider, the changed rows go as one dataset text (tkDataSetUpdate)
// to every other connection's registered datasets. Each connection runs on its own thread, so
// the registrations are shared under a lock; a connection's registrations end with it.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace oxel::server {

class BroadcastRegistry {
public:
    /// Sends a sealed message to the connection, from any thread.
    using Push = std::function<void(std::string sealedMessage)>;

    /// Registers (or registers again) the connection's dataset for the provider; the provider
    /// text is the name, optionally followed by byte 2 and a server method (ignored here).
    void Register(const void* connection, std::int32_t dataSetId, std::string_view provider,
                  std::string filter, Push push);
    void Withdraw(const void* connection, std::int32_t dataSetId);
    /// The connection ended.
    void WithdrawAll(const void* connection);
    /// tkDataSetUpdate with the text to every registration for the provider except those of
    /// the sending connection; the number of messages sent.
    int Send(const void* sender, std::string_view provider, const std::string& dataSetText);
    int Count() const;

private:
    struct Entry {
        const void* connection = nullptr;
        std::int32_t dataSetId = 0;
        std::string provider; ///< upper case, without the server method
        std::string filter;
        Push push;
    };
    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;
};

} // namespace oxel::server
