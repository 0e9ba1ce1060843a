// CompactStrip: the panel folded into one line: the short status (its tool tip the longer
// description), the countdown, and the button that expands the panel again.
#pragma once

#include <QWidget>

class QLabel;
class QToolButton;

namespace vantorel {

class AppModel;
class CountdownLabel;

class CompactStrip : public QWidget {
public:
    explicit CompactStrip(QWidget* parent = nullptr);
    void render(const AppModel& model);

    QLabel* status() const { return status_; }
    CountdownLabel* countdown() const { return countdown_; }
    QToolButton* expandButton() const { return expand_; }

private:
    QLabel* status_;
    CountdownLabel* countdown_;
    QToolButton* expand_;
};

}  // namespace vantorel
