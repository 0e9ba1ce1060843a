/*
 * Builds the one-line panel once and then only changes texts and visibility. Two paths feed it:
 * render() copies what the model says, and a timer runs tick() while the screen is shared, for
 * what changes between renders, the elapsed time and the microphone. They meet in sharingSince_
 * and capture_, which render() sets before it calls tick() itself. An empty sharingSince_ means
 * not sharing, and hides both the time and the microphone badge.
 */
#include "app/ui/panel/CompactStrip.h"

#include "app/capture/controller/CaptureController.h"
#include "app/model/AppModel.h"
#include "app/ui/panel/ControlBar.h"
#include "app/ui/panel/CountdownLabel.h"
#include "app/ui/panel/DragArea.h"
#include "app/ui/panel/ModelTexts.h"
#include "app/ui/panel/PanelStyle.h"
#include "app/ui/panel/SharingDot.h"
#include "app/ui/panel/TabularLabel.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>

namespace vantorel {

CompactStrip::CompactStrip(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 0, 10, 0);
    row->setSpacing(6);
    // The strip always takes the size its layout asks for, so it grows and shrinks as the badges
    // and the button are shown and hidden.
    row->setSizeConstraint(QLayout::SetFixedSize);

    auto* drag = new DragArea(this);
    auto* dragLayout = new QHBoxLayout(drag);
    dragLayout->setContentsMargins(0, 0, 0, 0);
    dragLayout->setSpacing(6);
    dot_ = new SharingDot(8, drag);
    dragLayout->addWidget(dot_, 0, Qt::AlignVCenter);
    status_ = new QLabel(drag);
    status_->setFont(style::font(style::TextStyle::caption, QFont::DemiBold));
    // Short statuses all take 82 pixels, so changing between them does not resize the strip.
    status_->setMinimumSize(82, 20);
    status_->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    dragLayout->addWidget(status_);
    sharedFor_ = new TabularLabel(drag);
    sharedFor_->setFont(style::font(style::TextStyle::caption));
    style::makeSecondary(sharedFor_);
    sharedFor_->hide();
    dragLayout->addWidget(sharedFor_, 0, Qt::AlignVCenter);
    row->addWidget(drag, 0, Qt::AlignVCenter);

    microphone_ = new QLabel(QCoreApplication::translate("vantorel::CompactStrip", "Mic"), this);
    microphone_->setObjectName(QStringLiteral("compactMicrophone"));
    microphone_->setFont(style::font(style::TextStyle::caption, QFont::DemiBold));
    microphone_->setAccessibleName(QCoreApplication::translate("vantorel::CompactStrip", "The microphone is on: the helper hears you"));
    microphone_->setToolTip(microphone_->accessibleName());
    microphone_->setStyleSheet(QStringLiteral(
        "QLabel#compactMicrophone { background: #c4281c; color: white; border-radius: 4px; padding: 0px 5px; }"));
    microphone_->hide();
    row->addWidget(microphone_, 0, Qt::AlignVCenter);

    controlBadge_ = new QLabel(QCoreApplication::translate("vantorel::CompactStrip", "Control"), this);
    controlBadge_->setObjectName(QStringLiteral("compactControl"));
    controlBadge_->setFont(style::font(style::TextStyle::caption, QFont::DemiBold));
    controlBadge_->setStyleSheet(QStringLiteral(
        "QLabel#compactControl { background: #c4281c; color: white; border-radius: 4px; padding: 0px 5px; }"));
    controlBadge_->hide();
    row->addWidget(controlBadge_, 0, Qt::AlignVCenter);
    // Uses the ControlBar translation context, so both "Stop control" buttons share one
    // translation.
    stopControl_ = new QPushButton(QCoreApplication::translate("vantorel::ControlBar", "Stop control"), this);
    stopControl_->setFont(style::font(style::TextStyle::caption, QFont::DemiBold));
    // In a QDialog a push button is auto-default unless told otherwise, and Return could then
    // press it.
    stopControl_->setAutoDefault(false);
    stopControl_->setFixedHeight(20);
    stopControl_->hide();
    row->addWidget(stopControl_, 0, Qt::AlignVCenter);

    countdown_ = new CountdownLabel(this, true);
    row->addWidget(countdown_, 0, Qt::AlignVCenter);

    expand_ = style::iconButton(style::Icon::expand, QCoreApplication::translate("vantorel::CompactStrip", "Expand Vantorel"), this);
    expand_->setFixedSize(24, 20);
    row->addWidget(expand_, 0, Qt::AlignVCenter);

    // Twice a second, so a new second shows at most about half a second late and a slightly late
    // timeout does not skip one.
    timer_.setInterval(500);
    connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
}

// Defined here because turning a TabularLabel pointer into a QLabel pointer needs the full class,
// which the header only declares.
QLabel* CompactStrip::sharedFor() const { return sharedFor_; }

// Hours appear only from 3600 seconds on, and the leading number is not padded: 754 gives "12:34",
// and 3723 gives 1 hour, 62 % 60 = 2 minutes and 3 seconds, "1:02:03". A negative time counts as
// zero, "0:00".
QString CompactStrip::elapsedText(std::chrono::seconds elapsed) {
    const long long total = std::max<long long>(elapsed.count(), 0);
    const long long hours = total / 3600;
    const long long minutes = total / 60 % 60;
    const long long seconds = total % 60;
    if (hours > 0)
        return QStringLiteral("%1:%2:%3")
            .arg(hours)
            .arg(minutes, 2, 10, QLatin1Char('0'))
            .arg(seconds, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(minutes).arg(seconds, 2, 10, QLatin1Char('0'));
}

void CompactStrip::render(const AppModel& model) {
    const CompactStatus status = model.compactStatus();
    status_->setText(modelText(status.text));
    status_->setToolTip(modelText(status.description));
    status_->setAccessibleName(modelText(status.description));
    countdown_->setCountdown(model.countdown());
    // The cast holds because the constructor is the only place that sets dot_, and it makes a
    // SharingDot.
    static_cast<SharingDot*>(dot_)->setSharing(model.sharing());
    const bool controlled = model.control() == AppModel::RemoteControl::allowed;
    // The name and tool tip are refreshed only while the badge is shown; afterwards the old text
    // stays on a hidden label.
    if (controlled) {
        controlBadge_->setAccessibleName(ControlBar::indicatorText(model));
        controlBadge_->setToolTip(controlBadge_->accessibleName());
    }
    controlBadge_->setVisible(controlled);
    stopControl_->setVisible(controlled);
    // Held weakly, so the strip does not keep the controller alive; tick() has to lock it on each
    // use.
    capture_ = model.capture();
    // The time counts from the first render that finds sharing on. Later renders keep that start,
    // and one that finds sharing off clears it, so the next session begins at 0:00.
    if (model.sharing() && !sharingSince_) sharingSince_ = std::chrono::steady_clock::now();
    if (!model.sharing()) sharingSince_.reset();
    if (model.sharing())
        timer_.start();
    else
        timer_.stop();
    tick();
}

void CompactStrip::tick() {
    if (sharingSince_) {
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - *sharingSince_);
        const QString text = elapsedText(elapsed);
        // About every other tick falls in the same second; skipping it spares a repaint and a
        // needless change of the accessible name.
        if (sharedFor_->text() != text) {
            sharedFor_->setText(text);
            sharedFor_->setAccessibleName(QCoreApplication::translate("vantorel::CompactStrip", "Sharing the screen for %1").arg(text));
            sharedFor_->setToolTip(sharedFor_->accessibleName());
        }
    }
    // Shown only after the text is set, so the last session's time, still in the label, does not
    // appear when sharing starts again.
    sharedFor_->setVisible(sharingSince_.has_value());
    const auto capture = capture_.lock();
    // The microphone state is polled, so a change shows at the next tick. A controller that is
    // gone counts as microphone off.
    microphone_->setVisible(sharingSince_ && capture && capture->isMicrophoneEnabled());
}

}  // namespace vantorel
