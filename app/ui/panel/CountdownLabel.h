// CountdownLabel: the session's remaining time once it is within the warning threshold, read
// from the model's countdown once a second: a pill in the warning orange with dark text (over
// 7:1 contrast whatever lies behind the panel) that says "Time left" and the time ("4:05") in
// bold tabular digits. Its text() is the time alone; empty and hidden while no countdown is set
// or more time is left than the threshold. The first time it shows for a countdown it calls
// `warned` (the panel announces it).
#pragma once

#include "app/model/CountdownDisplay.h"

#include <QLabel>
#include <QTimer>

#include <functional>
#include <optional>

namespace vantorel {

class CountdownLabel : public QLabel {
public:
    /// `compact`: the smaller form for the one-line strip.
    explicit CountdownLabel(QWidget* parent = nullptr, bool compact = false);
    void setCountdown(const std::optional<CountdownDisplay>& countdown);
    /// Called with the time's text when the countdown first shows for a new countdown.
    void onWarned(std::function<void(const QString&)> warned) { warned_ = std::move(warned); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    /// "Time left", translated.
    static QString caption();

    /// The pill's colours.
    static QColor fill();
    static QColor ink();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    QFont valueFont() const;

    bool compact_;
    std::optional<CountdownDisplay> countdown_;
    bool warnedFor_ = false;
    std::function<void(const QString&)> warned_;
    QTimer tick_;
};

}  // namespace vantorel
