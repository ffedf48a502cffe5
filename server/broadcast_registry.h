#pragma once

// Provider broadcasts: client datasets register for a provider (tkProviderRegister); after a
// change applied through that provider, the changed rows go as one dataset text (tkDataSetUpdate)
// to every other connection's registered datasets. Each connection runs on its own thread, so
// the registrations are shared under a lock; a connection's registrations end with it.
// Servers that share one database also pass each change on through a publisher, and deliver
// the changes other servers pass on to every registration here.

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
    /// Passes a change on to the other servers; called on the sending connection's thread,
    /// outside the registry's lock. It must not throw.
    using Publisher = std::function<void(const std::string& provider, const std::string& text)>;

    /// Every Send from now on also goes to the publisher; an empty one ends that.
    void SetPublisher(Publisher publisher);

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
    /// A change another server made: tkDataSetUpdate with the text to every registration for
    /// the provider; the number of messages sent. Safe from any thread.
    int Deliver(std::string_view provider, const std::string& dataSetText);
    int Count() const;

private:
    struct Entry {
        const void* connection = nullptr;
        std::int32_t dataSetId = 0;
        std::string provider; ///< upper case, without the server method
        std::string filter;
        Push push;
    };
    int PushToRegistrations(const void* skipped, std::string_view provider,
                            const std::string& dataSetText);

    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;
    Publisher m_publisher;
};

} // namespace oxel::server
