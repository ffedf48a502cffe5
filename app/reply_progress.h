#pragma once

#include "messaging/client_socket.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace oxel {
class ProgressView;
} // namespace oxel

namespace oxel::app {

/// While it lives, a reply of ShownFrom bytes or more shows a progress dialog as it arrives,
/// so that the window is seen to work through a large result instead of looking frozen. The
/// socket's progress settings are restored when it goes.
class ReplyProgress {
public:
    static constexpr std::int64_t ShownFrom = 1024 * 1024;

    explicit ReplyProgress(TOxelClientSocket& socket);
    ~ReplyProgress();
    ReplyProgress(const ReplyProgress&) = delete;
    ReplyProgress& operator=(const ReplyProgress&) = delete;

private:
    void Show(std::int64_t expected, std::int64_t received);

    TOxelClientSocket& m_socket;
    bool m_savedProgressBar;
    std::function<void(std::int64_t, std::int64_t)> m_savedHandler;
    std::unique_ptr<ProgressView> m_view;
};

} // namespace oxel::app
