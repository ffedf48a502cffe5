#include "messaging/string_line.h"
#include "messaging/tokens.h"
#include "server/broadcast_registry.h"

#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace oxel::server {
namespace {

/// What one connection received, as (DataSetId, dataset text) of each tkDataSetUpdate.
struct Inbox {
    std::vector<std::pair<std::int32_t, std::string>> updates;

    BroadcastRegistry::Push Push() {
        return [this](std::string sealed) {
            TOxelStringLine message;
            message.LoadFromText(std::move(sealed));
            ASSERT_EQ(message.Token(), tkDataSetUpdate);
            updates.emplace_back(message.DataSetId(), std::string(message.FieldView(1)));
        };
    }
};

using Updates = std::vector<std::pair<std::int32_t, std::string>>;

TEST(BroadcastRegistryTest, SendSkipsTheSenderAndPublishesDeliverReachesEveryRegistration) {
    BroadcastRegistry registry;
    Inbox first;
    Inbox second;
    const int firstConnection = 0;
    const int secondConnection = 0;
    registry.Register(&firstConnection, 1, "Orders", "", first.Push());
    registry.Register(&secondConnection, 2,
                      "orders\x02"
                      "ApplyMethod",
                      "", second.Push());
    registry.Register(&secondConnection, 3, "Staff", "", second.Push());

    std::vector<std::pair<std::string, std::string>> published;
    registry.SetPublisher([&](const std::string& provider, const std::string& text) {
        // Called outside the registry's lock: this would deadlock otherwise.
        EXPECT_EQ(registry.Count(), 3);
        published.emplace_back(provider, text);
    });

    EXPECT_EQ(registry.Send(&firstConnection, "ORDERS", "rows"), 1);
    EXPECT_EQ(first.updates, Updates{});
    EXPECT_EQ(second.updates, (Updates{{2, "rows"}}));
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].first, "ORDERS");
    EXPECT_EQ(published[0].second, "rows");

    // Nobody here is registered for it: still passed on to the other servers.
    EXPECT_EQ(registry.Send(&firstConnection, "Parts", "other"), 0);
    EXPECT_EQ(published.size(), 2u);

    // A change from another server has no sender here, and is not published again.
    EXPECT_EQ(registry.Deliver("Orders", "remote"), 2);
    EXPECT_EQ(first.updates, (Updates{{1, "remote"}}));
    EXPECT_EQ(second.updates, (Updates{{2, "rows"}, {2, "remote"}}));
    EXPECT_EQ(published.size(), 2u);

    registry.WithdrawAll(&secondConnection);
    EXPECT_EQ(registry.Deliver("staff", "gone"), 0);

    registry.SetPublisher(nullptr);
    registry.Send(&firstConnection, "Orders", "unpublished");
    EXPECT_EQ(published.size(), 2u);
}

} // namespace
} // namespace oxel::server
