#pragma once

#include <memory>
#include <optional>
#include <string>

namespace oxel {

/// The mouse cursor shown while the program waits.
enum class WaitCursor { Normal, HourGlass, SQLWait };

/// A user name and password typed into a login dialog.
struct LoginCredentials {
    std::string userName;
    std::string password;
};

/// A progress dialog shown while something long runs; the caller moves it and frees it.
class ProgressView {
public:
    virtual ~ProgressView() = default;
    virtual void SetPosition(int position) = 0;
    /// False once the person has confirmed Cancel.
    virtual bool KeepGoing() const = 0;
};

/// What the library asks of the person in front of the program: message boxes and the like.
/// The desktop program installs a window-based implementation, the command line a console one,
/// tests a scripted one. The defaults suit a program without a person: messages go to
/// standard error, questions are answered No, dialogs are cancelled.
class UserInteraction {
public:
    virtual ~UserInteraction() = default;
    /// An informational message box; returns when the person has seen it.
    virtual void ShowMessage(const std::string& text) = 0;
    /// A Yes/No question; true for Yes.
    virtual bool Confirm(const std::string& /*question*/) { return false; }
    /// An input box; nullopt when it was cancelled.
    virtual std::optional<std::string> AskText(const std::string& /*caption*/,
                                               const std::string& /*prompt*/,
                                               const std::string& /*initial*/) {
        return std::nullopt;
    }
    /// A progress dialog with a bar up to max (hidden when 0), shown without waiting.
    virtual std::unique_ptr<ProgressView>
    ShowProgressDialog(int /*max*/, const std::string& /*caption*/, bool /*allowCancel*/) {
        return nullptr;
    }
    /// The login dialog; nullopt when it was cancelled.
    virtual std::optional<LoginCredentials> AskLogin() { return std::nullopt; }
    /// Asks the program to end its message loop.
    virtual void TerminateApplication() { m_terminateRequested = true; }
    bool TerminateRequested() const { return m_terminateRequested; }
    /// Serves the events that are waiting (a program without an event loop pauses briefly,
    /// so that a wait for something pending does not spin).
    virtual void ProcessPendingEvents();
    virtual WaitCursor Cursor() const { return m_cursor; }
    virtual void SetCursor(WaitCursor cursor) { m_cursor = cursor; }

private:
    bool m_terminateRequested = false;
    WaitCursor m_cursor = WaitCursor::Normal;
};

/// The installed implementation; by default messages go to standard error.
UserInteraction& CurrentInteraction();
/// Installs interaction for the whole program (not owned); nullptr restores the default.
void InstallInteraction(UserInteraction* interaction);

} // namespace oxel
