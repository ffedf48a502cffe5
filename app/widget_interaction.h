#pragma once

#include "platform/user_interaction.h"

class QWidget;

namespace oxel::app {

/// The desktop program's answers to the library: message boxes, the login dialog, the wait
/// cursor and the end of the program.
class WidgetInteraction : public UserInteraction {
public:
    void ShowMessage(const std::string& text) override;
    bool Confirm(const std::string& question) override;
    std::optional<std::string> AskText(const std::string& caption, const std::string& prompt,
                                       const std::string& initial) override;
    std::unique_ptr<ProgressView> ShowProgressDialog(int max, const std::string& caption,
                                                     bool allowCancel) override;
    std::optional<LoginCredentials> AskLogin() override;
    void TerminateApplication() override;
    void SetCursor(WaitCursor cursor) override;
    void ProcessPendingEvents() override;
};

/// Errors that reach the application's handler are shown in an error box; the program goes on.
void InstallErrorBox();

} // namespace oxel::app
