#pragma once

#include "messaging/status_bar.h"

#include <QStatusBar>
#include <array>

class QLabel;

namespace oxel::app {

/// TOXELStatusBar: three panels; the socket writes its connection state into panel 0.
class TOXELStatusBar : public QStatusBar, public StatusBarView {
public:
    /// Panels 175, owner width - 350 and 175 wide when the owner is wider than 350 pixels;
    /// panel 2 shows Caption, or " Brenmoor " when it is empty.
    explicit TOXELStatusBar(QWidget* owner, const QString& caption = {});

    QString About;
    QLabel* Panel(int index) const { return m_panels.at(static_cast<std::size_t>(index)); }

    bool SimplePanel() const override { return false; }
    void SetSimpleText(const std::string& text) override;
    void SetPanelText(int panel, const std::string& text) override;

private:
    std::array<QLabel*, 3> m_panels{};
};

} // namespace oxel::app
