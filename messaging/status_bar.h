#pragma once

#include <string>

namespace oxel {

/// Where the socket writes its connection status; the desktop program's status bar.
class StatusBarView {
public:
    virtual ~StatusBarView() = default;
    /// True when the bar shows one simple panel instead of several.
    virtual bool SimplePanel() const = 0;
    virtual void SetSimpleText(const std::string& text) = 0;
    virtual void SetPanelText(int panel, const std::string& text) = 0;
};

} // namespace oxel
