/*
 * Builds a status bar of three sunken, fixed-width labels that a StatusBarView caller fills by
 * index. Simple text goes to QStatusBar's temporary message area. The middle width comes from the
 * owner's width once, at construction, and does not follow later resizes.
 */
#include "app/status_bar.h"

#include <QLabel>

namespace oxel::app {

namespace {

constexpr int sidePanelWidth = 175;

} // namespace

TOXELStatusBar::TOXELStatusBar(QWidget* owner, const QString& caption) : QStatusBar(owner) {
    setObjectName("OxelStatusBar");
    setSizeGripEnabled(false);
    const int ownerWidth = owner ? owner->width() : 0;
    const std::array<int, 3> widths{
        sidePanelWidth,
        ownerWidth > 2 * sidePanelWidth ? ownerWidth - 2 * sidePanelWidth : sidePanelWidth,
        sidePanelWidth};
    for (std::size_t i = 0; i < m_panels.size(); ++i) {
        m_panels[i] = new QLabel(this);
        m_panels[i]->setFrameShape(QFrame::Panel);
        m_panels[i]->setFrameShadow(QFrame::Sunken);
        m_panels[i]->setFixedWidth(widths[i]);
        addWidget(m_panels[i], i == 1 ? 1 : 0);
    }
    m_panels[2]->setText(caption.isEmpty() ? " Brenmoor " : caption);
}

void TOXELStatusBar::SetSimpleText(const std::string& text) {
    showMessage(QString::fromStdString(text));
}

void TOXELStatusBar::SetPanelText(int panel, const std::string& text) {
    // Indexes outside 0 to 2 are ignored here, whereas Panel() itself would throw from
    // std::array::at.
    if (panel >= 0 && panel < static_cast<int>(m_panels.size())) {
        Panel(panel)->setText(QString::fromStdString(text));
    }
}

} // namespace oxel::app
