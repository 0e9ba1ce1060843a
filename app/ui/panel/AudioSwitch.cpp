/*
 * Paints a text label and a sliding-knob track as one checkable button, leaving clicks, keys and
 * the checked state to QAbstractButton. The constructor sets the text that sizeHint() measures and
 * paintEvent() draws. Those two must agree on the same constants and on a 3 pixel margin. Dimming
 * is a separate flag that only alters painting, not whether the button reacts.
 */
#include "app/ui/panel/AudioSwitch.h"

#include "app/ui/panel/PanelStyle.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPainterPath>

namespace vantorel {

namespace {
constexpr int trackWidth = 36;
constexpr int trackHeight = 20;
constexpr int labelGap = 8;
}  // namespace

AudioSwitch::AudioSwitch(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setText(QCoreApplication::translate("vantorel::AudioSwitch", "Share audio"));
    setAccessibleName(QCoreApplication::translate("vantorel::AudioSwitch", "Share audio (system sound and microphone)"));
    setToolTip(QCoreApplication::translate("vantorel::AudioSwitch", "Share system sound and microphone"));
    setCursor(Qt::PointingHandCursor);
    // Tab reaches the switch, but a mouse click leaves the focus where it was.
    setFocusPolicy(Qt::TabFocus);
}

QSize AudioSwitch::sizeHint() const {
    const QFontMetrics metrics(font());
    // The extra 3 pixels beside the track, and 3 above and below it, leave room for the focus
    // ring: its line is centred 2 pixels out and is 2 wide, so it reaches 3.
    return {metrics.horizontalAdvance(text()) + labelGap + trackWidth + 3, std::max(trackHeight, metrics.height()) + 6};
}

void AudioSwitch::setDimmed(bool dimmed) {
    if (dimmed_ == dimmed) return;
    dimmed_ = dimmed;
    update();
}

void AudioSwitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool enabled = isEnabled();
    p.setPen(palette().color(enabled ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    const QFontMetrics metrics(font());
    // Label first and switch at the trailing end, mirrored for right-to-left languages.
    const bool rightToLeft = layoutDirection() == Qt::RightToLeft;
    const int textWidth = metrics.horizontalAdvance(text());
    const QRect textRect(rightToLeft ? width() - textWidth : 0, 0, textWidth, height());
    // The rectangle is already mirrored, so AlignAbsolute keeps Qt from swapping left and right
    // again.
    p.drawText(textRect, Qt::AlignVCenter | Qt::AlignAbsolute | Qt::AlignLeft, text());

    const QRectF track(rightToLeft ? 3 : width() - trackWidth - 3, (height() - trackHeight) / 2.0, trackWidth,
                       trackHeight);
    // Set after the label is drawn, so only the track and knob fade, and only while checked.
    p.setOpacity(isChecked() && dimmed_ ? 0.5 : 1.0);
    p.setPen(Qt::NoPen);
    QPainterPath capsule;
    capsule.addRoundedRect(track, trackHeight / 2.0, trackHeight / 2.0);
    p.fillPath(capsule, isChecked() ? style::switchTrack() : palette().color(QPalette::Mid));
    // For the 36 pixel track this is 17.6 wide: the knob spans 2 to 19.6 when off and 16.4 to 34
    // when on.
    const qreal knobWidth = track.width() * 0.6 - 4;
    const QRectF knob = isChecked()
                            ? QRectF(track.right() - 2 - knobWidth, track.top() + 2, knobWidth, track.height() - 4)
                            : QRectF(track.left() + 2, track.top() + 2, knobWidth, track.height() - 4);
    QPainterPath knobPath;
    knobPath.addRoundedRect(knob, knob.height() / 2.0, knob.height() / 2.0);
    p.fillPath(knobPath, Qt::white);
    if (style::keyboardFocus(*this)) {
        // A ring around the track, 2 pixels wide and 2 pixels out.
        p.setOpacity(1.0);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(style::focusRing(palette()), 2));
        const QRectF ring = track.adjusted(-2, -2, 2, 2);
        p.drawRoundedRect(ring, ring.height() / 2.0, ring.height() / 2.0);
    }
}

}  // namespace vantorel
