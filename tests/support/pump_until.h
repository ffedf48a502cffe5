#pragma once

// Serves the test thread's events until a condition holds, for at most a bounded time.

#include <QCoreApplication>
#include <QDeadlineTimer>

namespace oxel::test {

/// True when done() holds within timeoutMs; events are served meanwhile.
template <typename Done>
bool PumpUntil(Done done, int timeoutMs = 5000) {
    const QDeadlineTimer deadline(timeoutMs);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return done();
}

} // namespace oxel::test
