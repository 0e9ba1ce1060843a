// SharingDot: a small round sign, green while the screen is shared, else in the secondary
// text colour. The compact strip and the panel's status line show one.
#pragma once

#include "app/ui/panel/PanelStyle.h"

#include <QColor>
#include <QPainter>
#include <QWidget>

namespace vantorel {

class SharingDot : public QWidget {
public:
    SharingDot(int side, QWidget* parent) : QWidget(parent) { setFixedSize(side, side); }
    void setSharing(bool sharing) {
        if (sharing_ == sharing) return;
        sharing_ = sharing;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(sharing_ ? QColor(36, 161, 72) : style::secondaryText(*this));
        p.drawEllipse(rect());
    }

private:
    bool sharing_ = false;
};

}  // namespace vantorel
