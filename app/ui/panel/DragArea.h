// DragArea: a stretch of the panel that moves the window when dragged. The window manager does
// the move (so it never takes focus away from the application the person works in); labels
// laid into the area pass their clicks to it.
#pragma once

#include <QWidget>

namespace vantorel {

class DragArea : public QWidget {
public:
    explicit DragArea(QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

}  // namespace vantorel
