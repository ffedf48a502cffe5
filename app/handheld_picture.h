#pragma once

#include <QWidget>
#include <functional>

namespace oxel::app {

/// The simulator's handheld, drawn for this program: a 238 x 339 picture whose four screen
/// buttons lie on the hit areas.
class HandheldPicture : public QWidget {
public:
    enum class Area { None, ServerTime, Tables, Fields, Select };

    explicit HandheldPicture(QWidget* parent = nullptr);

    /// The area under (x, y) of the picture, bounds included.
    static Area HitArea(int x, int y);

    std::function<void(int x, int y)> OnMouseUp;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

} // namespace oxel::app
