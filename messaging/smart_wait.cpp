/*
 * Blocks the caller in a nested Qt event loop until StopWait or the time limit ends it, while user
 * input stays excluded and other events keep being delivered. The handlers of those events are
 * expected to call StopWait. StartWait keeps the loop and its timer as locals and publishes the
 * loop through m_loop only while it runs; StopWait uses that pointer to quit it.
 */
#include "messaging/smart_wait.h"

#include "platform/application_errors.h"
#include "platform/user_interaction.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <limits>

namespace oxel {

void TOxelSmartWait::StartWait() {
    if (m_waiting) {
        return;
    }
    UserInteraction& interaction = CurrentInteraction();
    const WaitCursor shown = interaction.Cursor();
    // Only the two hourglass settings change the cursor; cqNoChange keeps whatever is shown.
    const WaitCursor wanted = WaitingCursor == cqHourGlass      ? WaitCursor::HourGlass
                              : WaitingCursor == cqSQLHourGlass ? WaitCursor::SQLWait
                                                                : shown;
    if (wanted != shown) {
        interaction.SetCursor(wanted);
    }
    if (OnStartOfWait) {
        OnStartOfWait();
    }
    QEventLoop loop;
    QTimer limit;
    m_timedOut = false;
    if (TimeLimit > 0) {
        // A timer runs at most INT_MAX ms; longer limits take it again for what is left.
        const QDeadlineTimer deadline(qint64{TimeLimit});
        const auto arm = [&limit, deadline] {
            limit.start(static_cast<int>(
                std::min<qint64>(deadline.remainingTime(), std::numeric_limits<int>::max())));
        };
        limit.setSingleShot(true);
        // Until the deadline has passed, each timeout only rearms the timer with the remaining
        // time. For example, a limit of 3,000,000,000 ms runs 2,147,483,647 ms first and then
        // about 852,516,353 ms more.
        QObject::connect(&limit, &QTimer::timeout, &loop, [this, &loop, deadline, arm] {
            if (!deadline.hasExpired()) {
                arm();
                return;
            }
            m_timedOut = true;
            loop.quit();
        });
        arm();
    }
    m_loop = &loop;
    m_waiting = true;
    // A StopWait from a handler run before the loop started has already ended the wait.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    // Cleared before the end handler runs, so no later StopWait reaches a loop that has stopped.
    m_loop = nullptr;
    if (OnEndOfWait) {
        try {
            OnEndOfWait();
        } catch (...) {
            HandleApplicationException(std::current_exception());
        }
    }
    m_waiting = false;
    // The cursor goes back only if nothing else changed it during the wait.
    if (wanted != shown && interaction.Cursor() == wanted) {
        interaction.SetCursor(shown);
    }
}

void TOxelSmartWait::StopWait() {
    if (m_loop) {
        m_loop->quit();
    }
    m_waiting = false;
}

} // namespace oxel
