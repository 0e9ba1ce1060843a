// CompactStrip: the panel folded into one line: a dot that is green while the screen is shared,
// the short status (its tool tip the longer description), how long the screen has been shared,
// "Mic" while the microphone records, while the helper controls the computer a red "Control"
// badge (its name says the hot key) with "Stop control", the countdown, and the button that
// expands the panel again.
#pragma once

#include <QTimer>
#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QToolButton;

namespace vantorel {

class AppModel;
class CaptureController;
class CountdownLabel;
class TabularLabel;

class CompactStrip : public QWidget {
    Q_OBJECT

public:
    explicit CompactStrip(QWidget* parent = nullptr);
    void render(const AppModel& model);

    QLabel* status() const { return status_; }
    QWidget* sharingDot() const { return dot_; }
    /// "m:ss" (or "h:mm:ss") since sharing began; hidden while not sharing.
    QLabel* sharedFor() const;
    QLabel* microphone() const { return microphone_; }
    /// Remote control is allowed: the badge and the button that stops it.
    QLabel* controlBadge() const { return controlBadge_; }
    QPushButton* stopControlButton() const { return stopControl_; }
    CountdownLabel* countdown() const { return countdown_; }
    QToolButton* expandButton() const { return expand_; }

    /// The elapsed-time text: "0:05", "12:34", "1:02:03".
    static QString elapsedText(std::chrono::seconds elapsed);

private:
    void tick();

    QWidget* dot_;
    QLabel* status_;
    TabularLabel* sharedFor_;
    QLabel* microphone_;
    QLabel* controlBadge_;
    QPushButton* stopControl_;
    CountdownLabel* countdown_;
    QToolButton* expand_;
    QTimer timer_;
    std::weak_ptr<CaptureController> capture_;
    std::optional<std::chrono::steady_clock::time_point> sharingSince_;
};

}  // namespace vantorel
