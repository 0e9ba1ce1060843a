#include "app/ui/panel/CompactStrip.h"

#include "app/model/AppModel.h"
#include "app/ui/panel/CountdownLabel.h"
#include "app/ui/panel/DragArea.h"
#include "app/ui/panel/PanelStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

namespace vantorel {

CompactStrip::CompactStrip(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 0, 10, 0);
    row->setSpacing(6);
    row->setSizeConstraint(QLayout::SetFixedSize);

    auto* drag = new DragArea(this);
    auto* dragLayout = new QHBoxLayout(drag);
    dragLayout->setContentsMargins(0, 0, 0, 0);
    status_ = new QLabel(drag);
    status_->setFont(style::font(style::TextStyle::caption, QFont::DemiBold));
    status_->setMinimumSize(82, 20);
    status_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    dragLayout->addWidget(status_);
    row->addWidget(drag, 0, Qt::AlignVCenter);

    countdown_ = new CountdownLabel(this, true);
    row->addWidget(countdown_, 0, Qt::AlignVCenter);

    expand_ = style::iconButton(style::Icon::expand, QStringLiteral("Expand Vantorel"), this);
    expand_->setFixedSize(24, 20);
    row->addWidget(expand_, 0, Qt::AlignVCenter);
}

void CompactStrip::render(const AppModel& model) {
    const CompactStatus status = model.compactStatus();
    status_->setText(QString::fromStdString(status.text));
    status_->setToolTip(QString::fromStdString(status.description));
    status_->setAccessibleName(QString::fromStdString(status.description));
    countdown_->setCountdown(model.countdown());
}

}  // namespace vantorel
