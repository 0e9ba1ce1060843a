/*
 * A left press starts a system move of the top-level window once its native window exists; other
 * presses go to the base class.
 */
#include "app/ui/panel/DragArea.h"

#include <QMouseEvent>
#include <QWindow>

namespace vantorel {

DragArea::DragArea(QWidget* parent) : QWidget(parent) { setAccessibleName(QString()); }

void DragArea::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && window()->windowHandle()) {
        window()->windowHandle()->startSystemMove();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

}  // namespace vantorel
