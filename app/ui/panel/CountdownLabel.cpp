/*
 * Shows the text the countdown yields for the current time and hides when there is none.
 * setCountdown stores the value, starts or stops the one-second timer and refreshes at once, so a
 * change doesn't wait for a tick.
 */
#include "app/ui/panel/CountdownLabel.h"

#include "app/ui/panel/PanelStyle.h"

namespace vantorel {

CountdownLabel::CountdownLabel(QWidget* parent) : QLabel(parent) {
    QFont f = style::font(style::TextStyle::caption, QFont::DemiBold);
    setFont(f);
    QPalette p = palette();
    p.setColor(QPalette::WindowText, QColor(255, 149, 0));
    setPalette(p);
    setToolTip(QStringLiteral("Session time remaining"));
    tick_.setInterval(1000);
    tick_.setTimerType(Qt::PreciseTimer);
    connect(&tick_, &QTimer::timeout, this, [this] { refresh(); });
    hide();
}

void CountdownLabel::setCountdown(const std::optional<CountdownDisplay>& countdown) {
    // Starting a running timer restarts its interval, so an equal countdown must not postpone the
    // next tick.
    if (countdown == countdown_) return;
    countdown_ = countdown;
    if (countdown_)
        tick_.start();
    else
        tick_.stop();
    refresh();
}

void CountdownLabel::refresh() {
    std::optional<std::string> label;
    if (countdown_) label = countdown_->text(ContinuousClock::now());
    if (!label) {
        // The timer keeps running while hidden, so a later tick can show the label.
        setVisible(false);
        clear();
        return;
    }
    const QString text = QString::fromStdString(*label);
    if (this->text() != text) {
        setText(text);
        setAccessibleName(QStringLiteral("Session time remaining ") + text);
    }
    setVisible(true);
}

}  // namespace vantorel
