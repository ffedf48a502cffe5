/*
 * Draws a handheld device with QPainter in fixed pixel coordinates and reports where mouse
 * releases land. One table of hit rectangles is used twice: painting turns each rectangle into a
 * labelled screen button, and HitArea tests points against the same rectangles, so a button reacts
 * exactly where it is drawn. The widget does not act on clicks itself. A release only passes the
 * point to OnMouseUp, and the owner maps it to an area with HitArea.
 */
#include "app/handheld_picture.h"

#include <QMouseEvent>
#include <QPainter>
#include <array>

namespace oxel::app {

namespace {

// One screen button: inclusive pixel bounds in widget coordinates, the area HitArea reports for
// it, and the caption painted on it.
struct HitRect {
    int left, top, right, bottom;
    HandheldPicture::Area area;
    const char* caption;
};

// The four rectangles do not overlap, so the first match HitArea finds is the only one.
constexpr std::array hitAreas{
    HitRect{38, 85, 111, 99, HandheldPicture::Area::ServerTime, "Time"},
    HitRect{38, 103, 111, 118, HandheldPicture::Area::Tables, "Tables"},
    HitRect{121, 85, 194, 99, HandheldPicture::Area::Fields, "Fields"},
    HitRect{121, 103, 194, 118, HandheldPicture::Area::Select, "Select"},
};

} // namespace

// Every drawing coordinate and hit rectangle is an absolute pixel position, so the widget is fixed
// at the picture's 238 x 339 size and is never scaled.
HandheldPicture::HandheldPicture(QWidget* parent) : QWidget(parent) {
    setObjectName("imgPalm");
    setFixedSize(238, 339);
}

// This is a linear scan with all four bounds inclusive. For example, (111, 99) is still
// ServerTime, while (112, 99) and (38, 100) fall between buttons and give None.
HandheldPicture::Area HandheldPicture::HitArea(int x, int y) {
    for (const HitRect& hit : hitAreas) {
        if (x >= hit.left && x <= hit.right && y >= hit.top && y <= hit.bottom) {
            return hit.area;
        }
    }
    return Area::None;
}

void HandheldPicture::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Case and bezel.
    painter.setPen(QPen(QColor(60, 60, 70), 2));
    painter.setBrush(QColor(150, 152, 160));
    painter.drawRoundedRect(QRect(4, 4, 230, 331), 28, 28);
    painter.setBrush(QColor(90, 92, 100));
    painter.drawRoundedRect(QRect(22, 30, 194, 200), 8, 8);
    // The LCD screen.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(123, 142, 90));
    painter.drawRect(QRect(30, 38, 178, 184));
    painter.setPen(QColor(30, 40, 20));
    QFont small("Arial", 7);
    painter.setFont(small);
    painter.drawText(QPoint(36, 62), "Server");
    painter.drawText(QPoint(36, 78), "Port");
    painter.drawText(QPoint(36, 130), "SQL");
    // The screen buttons on the hit areas.
    for (const HitRect& hit : hitAreas) {
        // The bounds are inclusive, so the width is right - left + 1. For example, 111 - 38 + 1 =
        // 74 pixels, which covers exactly the points HitArea accepts.
        const QRect button(hit.left, hit.top, hit.right - hit.left + 1, hit.bottom - hit.top + 1);
        painter.setPen(QColor(30, 40, 20));
        painter.setBrush(QColor(105, 124, 76));
        painter.drawRoundedRect(button, 4, 4);
        painter.drawText(button, Qt::AlignCenter, hit.caption);
    }
    // Hardware buttons and the writing area.
    painter.setPen(QPen(QColor(60, 60, 70), 1));
    painter.setBrush(QColor(120, 122, 130));
    painter.drawRoundedRect(QRect(40, 244, 158, 40), 6, 6);
    for (int i = 0; i < 4; ++i) {
        painter.drawEllipse(QRect(30 + i * 48, 296, 30, 22));
    }
    painter.setPen(QColor(230, 230, 235));
    painter.setFont(QFont("Arial", 8, QFont::Bold));
    painter.drawText(QRect(22, 8, 194, 20), Qt::AlignCenter, "OXEL Zephnet");
}

void HandheldPicture::mouseReleaseEvent(QMouseEvent* event) {
    // If no handler is set, releases are ignored.
    if (OnMouseUp) {
        OnMouseUp(event->position().toPoint().x(), event->position().toPoint().y());
    }
}

} // namespace oxel::app
