#pragma once

#include <exception>
#include <utility>

namespace oxel {

/// Runs an action when it goes out of scope, on every exit path: restores flags, states and
/// counters that a block changed, in place of a catch block that undoes them and rethrows.
///
///     m_emptying = true;
///     ScopeGuard done([&] { m_emptying = false; });
///
/// On a normal exit an error of the action propagates as from any other statement. While
/// another error unwinds the scope, an error of the action is dropped: the first error is the
/// one that says what failed, and a second one must not end the program.
template <typename Action>
class [[nodiscard]] ScopeGuard {
public:
    explicit ScopeGuard(Action action)
        : m_action(std::move(action)), m_uncaught(std::uncaught_exceptions()) {}
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;

    ~ScopeGuard() noexcept(false) {
        if (!m_armed) {
            return;
        }
        if (std::uncaught_exceptions() == m_uncaught) {
            m_action();
            return;
        }
        try {
            m_action();
        } catch (...) {
        }
    }

    /// The action will not run: for work that is undone only when the block fails.
    void Dismiss() noexcept { m_armed = false; }

private:
    Action m_action;
    int m_uncaught;
    bool m_armed = true;
};

} // namespace oxel
