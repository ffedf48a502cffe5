#pragma once

#include <string>

namespace oxel {

/// What the library asks of the person in front of the program: message boxes and the like.
/// The desktop program installs a window-based implementation, the command line a console one,
/// tests a scripted one.
class UserInteraction {
public:
    virtual ~UserInteraction() = default;
    /// An informational message box; returns when the person has seen it.
    virtual void ShowMessage(const std::string& text) = 0;
};

/// The installed implementation; by default messages go to standard error.
UserInteraction& CurrentInteraction();
/// Installs interaction for the whole program (not owned); nullptr restores the default.
void InstallInteraction(UserInteraction* interaction);

} // namespace oxel
