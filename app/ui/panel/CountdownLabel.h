// CountdownLabel: the session's remaining time ("4:05", orange, monospaced digits), read from
// the model's countdown once a second. Empty and hidden while no countdown is set or more time
// is left than the warning threshold.
#pragma once

#include "app/model/CountdownDisplay.h"

#include <QLabel>
#include <QTimer>

#include <optional>

namespace vantorel {

class CountdownLabel : public QLabel {
public:
    explicit CountdownLabel(QWidget* parent = nullptr);
    void setCountdown(const std::optional<CountdownDisplay>& countdown);

private:
    void refresh();

    std::optional<CountdownDisplay> countdown_;
    QTimer tick_;
};

}  // namespace vantorel
