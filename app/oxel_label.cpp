/*
 * Draws a bevelled frame around a QLabel and passes mouse enter, leave and left-click on to
 * optional callbacks. TGraphicBorder's BorderSize gives the frame's thickness. Its Paint fills
 * that band with the button colour, then draws the outer bevel Offset pixels in and the inner
 * bevel Width pixels further in. TOXELLabel copies a border in SetBorder, reserves it as contents
 * margins, and paints it after QLabel's own painting.
 */
#include "app/oxel_label.h"

#include <QMouseEvent>
#include <QPainter>

namespace oxel::app {

namespace {

/// A one-pixel three-dimensional frame on rect; rect shrinks by that pixel.
void Bevel(QPainter& painter, QRect& rect, TGraphicBevelStyle style, const QPalette& palette) {
    if (style == gbsNone) {
        return;
    }
    // Lowered puts the shadow colour on the top and left edges and light on the bottom and right;
    // raised swaps them.
    const QColor topLeft =
        style == gbsLowered ? palette.color(QPalette::Shadow) : palette.color(QPalette::Light);
    const QColor bottomRight =
        style == gbsLowered ? palette.color(QPalette::Light) : palette.color(QPalette::Shadow);
    painter.setPen(topLeft);
    painter.drawLine(rect.topLeft(), rect.topRight());
    painter.drawLine(rect.topLeft(), rect.bottomLeft());
    painter.setPen(bottomRight);
    painter.drawLine(rect.bottomLeft(), rect.bottomRight());
    painter.drawLine(rect.topRight(), rect.bottomRight());
    rect.adjust(1, 1, -1, -1);
}

} // namespace

int TGraphicBorder::BorderSize() const {
    if (!Enabled) {
        return 0;
    }
    // Example: Offset 2, Width 3 and both bevels on give 2 + 3 + 1 + 1 = 7 pixels on each side.
    return Offset + Width + (Outer != gbsNone ? 1 : 0) + (Inner != gbsNone ? 1 : 0);
}

void TGraphicBorder::Paint(QPainter& painter, QRect rect, const QPalette& palette) const {
    if (!Enabled) {
        return;
    }
    const int size = BorderSize();
    const QColor face = palette.color(QPalette::Button);
    painter.fillRect(QRect(rect.left(), rect.top(), rect.width(), size), face);
    painter.fillRect(QRect(rect.left(), rect.bottom() - size + 1, rect.width(), size), face);
    painter.fillRect(QRect(rect.left(), rect.top(), size, rect.height()), face);
    painter.fillRect(QRect(rect.right() - size + 1, rect.top(), size, rect.height()), face);
    rect.adjust(Offset, Offset, -Offset, -Offset);
    Bevel(painter, rect, Outer, palette);
    rect.adjust(Width, Width, -Width, -Width);
    Bevel(painter, rect, Inner, palette);
}

TOXELLabel::TOXELLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {}

void TOXELLabel::SetBorder(const TGraphicBorder& border) {
    m_border = border;
    const int size = m_border.BorderSize();
    // Margins equal to the border size keep the caption clear of the band that Paint fills.
    setContentsMargins(size, size, size, size);
    update();
}

void TOXELLabel::paintEvent(QPaintEvent* event) {
    QLabel::paintEvent(event);
    QPainter painter(this);
    m_border.Paint(painter, rect(), palette());
}

void TOXELLabel::enterEvent(QEnterEvent* event) {
    QLabel::enterEvent(event);
    if (OnMouseEnter) {
        OnMouseEnter();
    }
}

void TOXELLabel::leaveEvent(QEvent* event) {
    QLabel::leaveEvent(event);
    if (OnMouseLeave) {
        OnMouseLeave();
    }
}

void TOXELLabel::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    // The base handler runs for every button, but only a left-button release calls OnClick.
    if (OnClick && event->button() == Qt::LeftButton) {
        OnClick();
    }
}

} // namespace oxel::app
