#pragma once

#include <QLabel>
#include <functional>

namespace oxel::app {

enum TGraphicBevelStyle { gbsNone, gbsLowered, gbsRaised };

/// TGraphicBorder: a frame drawn around a label: Offset, an outer bevel, Width, an inner bevel.
class TGraphicBorder {
public:
    int Offset = 0;
    int Width = 0;
    TGraphicBevelStyle Outer = gbsNone;
    TGraphicBevelStyle Inner = gbsNone;
    bool Enabled = true;

    /// 0 when not Enabled; otherwise Offset + Width + 1 per bevel that is not gbsNone.
    int BorderSize() const;
    /// Draws the border inside rect (the label's whole rectangle); nothing when not Enabled.
    void Paint(QPainter& painter, QRect rect, const QPalette& palette) const;
};

/// TOXELLabel: a label with a border around its caption and enter/leave events.
class TOXELLabel : public QLabel {
public:
    explicit TOXELLabel(const QString& text = {}, QWidget* parent = nullptr);

    const TGraphicBorder& Border() const { return m_border; }
    /// Copies the border's properties and repaints.
    void SetBorder(const TGraphicBorder& border);
    bool AutoFocusHide = true;
    std::function<void()> OnMouseEnter;
    std::function<void()> OnMouseLeave;
    std::function<void()> OnClick;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    TGraphicBorder m_border;
};

} // namespace oxel::app
