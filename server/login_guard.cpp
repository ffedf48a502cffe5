/*
 * Tracks refused logins per address under one mutex. Refused counts a refusal and returns a
 * growing delay, LockedFor reports a running lockout, and Accepted forgets the address. Stale
 * records are swept once the table reaches 1024 entries.
 */
#include "server/login_guard.h"

#include <algorithm>

namespace oxel::server {

namespace {

// Records of addresses that stopped trying are dropped, so that the table stays small.
constexpr std::size_t staleSweepSize = 1024;

} // namespace

LoginGuard::Clock::duration LoginGuard::LockedFor(const std::string& address,
                                                  Clock::time_point now) {
    const std::lock_guard lock(m_mutex);
    const auto found = m_records.find(address);
    if (found == m_records.end() || found->second.lockedUntil <= now) {
        return Clock::duration::zero();
    }
    return found->second.lockedUntil - now;
}

std::chrono::milliseconds LoginGuard::Refused(const std::string& address, Clock::time_point now) {
    const std::lock_guard lock(m_mutex);
    if (m_records.size() >= staleSweepSize) {
        ForgetStale(now);
    }
    Record& record = m_records[address];
    // A quiet spell as long as the lockout forgives the refusals before it.
    if (record.refusals > 0 && now - record.lastRefusal >= m_policy.lockout) {
        record.refusals = 0;
    }
    ++record.refusals;
    record.lastRefusal = now;
    // A lockoutAfter of 0 never locks. The locking refusal resets the count, so its own delay is
    // firstDelay again.
    if (m_policy.lockoutAfter > 0 && record.refusals >= m_policy.lockoutAfter) {
        record.lockedUntil = now + m_policy.lockout;
        record.refusals = 0;
    }
    // With the defaults, refusals 1 to 4 wait 500, 1000, 2000 and 4000 ms; the shift is capped at
    // 16.
    const int doublings = std::min(std::max(record.refusals, 1) - 1, 16);
    return std::min(m_policy.firstDelay * (1 << doublings), m_policy.maxDelay);
}

void LoginGuard::Accepted(const std::string& address) {
    const std::lock_guard lock(m_mutex);
    m_records.erase(address);
}

void LoginGuard::ForgetStale(Clock::time_point now) {
    std::erase_if(m_records, [&](const auto& entry) {
        const Record& record = entry.second;
        // Removes only addresses that are no longer locked and have been quiet for a full lockout;
        // it runs with the mutex already held.
        return record.lockedUntil <= now && now - record.lastRefusal >= m_policy.lockout;
    });
}

} // namespace oxel::server
