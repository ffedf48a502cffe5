#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>

namespace oxel::server {

/// How the server slows down and locks out password guessing, per client address.
struct LoginPolicy {
    /// Wait before answering the first refused login of an address; each further refusal
    /// doubles it, up to maxDelay.
    std::chrono::milliseconds firstDelay{500};
    std::chrono::milliseconds maxDelay{8000};
    /// Refusals in a row after which the address may not log in for lockout.
    int lockoutAfter = 5;
    std::chrono::seconds lockout{300};
};

/// Counts refused logins per client address; shared by every connection of a server.
class LoginGuard {
public:
    using Clock = std::chrono::steady_clock;

    explicit LoginGuard(LoginPolicy policy) : m_policy(policy) {}

    /// How much longer the address is locked out; zero when it may try.
    Clock::duration LockedFor(const std::string& address, Clock::time_point now = Clock::now());
    /// Counts a refusal; returns how long to wait before answering it. The refusal that reaches
    /// the policy's count starts the lockout.
    std::chrono::milliseconds Refused(const std::string& address,
                                      Clock::time_point now = Clock::now());
    /// A verified login forgets the address's refusals.
    void Accepted(const std::string& address);

private:
    struct Record {
        int refusals = 0;
        Clock::time_point lastRefusal;
        Clock::time_point lockedUntil;
    };
    void ForgetStale(Clock::time_point now);

    const LoginPolicy m_policy;
    std::mutex m_mutex;
    std::map<std::string, Record> m_records;
};

} // namespace oxel::server
