#pragma once

#include <cstdint>
#include <functional>

class QEventLoop;

namespace oxel {

enum TWaitingCursor : std::uint8_t { cqNoChange, cqHourGlass, cqSQLHourGlass };

/// Waits for a reply while the event loop goes on delivering socket events, but no user
/// input. Waits never nest: a second StartWait returns at once.
class TOxelSmartWait {
public:
    TOxelSmartWait() = default;
    TOxelSmartWait(const TOxelSmartWait&) = delete;
    TOxelSmartWait& operator=(const TOxelSmartWait&) = delete;

    TWaitingCursor WaitingCursor = cqNoChange;
    /// Milliseconds; 0 waits until StopWait.
    std::uint32_t TimeLimit = 0;
    std::function<void()> OnStartOfWait;
    std::function<void()> OnEndOfWait;

    /// Runs until StopWait, the time limit, or a request to quit the application.
    void StartWait();
    void StopWait();
    bool IsWaiting() const { return m_waiting; }
    /// Whether the last wait ended because its time limit passed.
    bool TimedOut() const { return m_timedOut; }

private:
    bool m_waiting = false;
    bool m_timedOut = false;
    QEventLoop* m_loop = nullptr;
};

} // namespace oxel
