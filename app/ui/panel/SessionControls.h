// SessionControls: the controls of a session, shown under the account row before a session
// starts and above the transcript during one: the "Share audio" switch, the start button (or,
// once the invite shows, the copy and end buttons), the countdown, the error line with its
// settings button, a notice from the shell (for example that this desktop cannot be captured),
// a note on how the screen is shared (the desktop portal's dialog on Wayland),
// and the warning banner while sharing.
#pragma once

#include <QWidget>

class QFrame;
class QLabel;
class QPushButton;
class QToolButton;

namespace vantorel {

class AppModel;
class AudioSwitch;
class CountdownLabel;

class SessionControls : public QWidget {
public:
    explicit SessionControls(QWidget* parent = nullptr);
    /// `platformNotice`: shown in place of an error while not empty; it also keeps the start
    /// button disabled.
    /// `captureNote`: shown under the buttons while not empty, before a session starts.
    void render(const AppModel& model, const QString& platformNotice, const QString& captureNote = {});

    AudioSwitch* audioSwitch() const { return audio_; }
    QPushButton* startButton() const { return start_; }
    QPushButton* copyButton() const { return copy_; }
    QPushButton* endButton() const { return end_; }
    CountdownLabel* countdown() const { return countdown_; }
    /// Whether the helper points or draws on the shared screen (AppModel::helperPointerStatus).
    QLabel* pointerLabel() const { return pointer_; }
    QLabel* errorLabel() const { return error_; }
    QLabel* captureNoteLabel() const { return note_; }
    QPushButton* settingsButton() const { return openSettings_; }
    QFrame* warningBanner() const { return banner_; }
    QLabel* warningTitle() const { return warningTitle_; }
    QLabel* warningContinues() const { return warningContinues_; }
    QToolButton* detailsButton() const { return details_; }
    QLabel* warningDetail() const { return warningDetail_; }

private:
    AudioSwitch* audio_;
    QPushButton* start_;
    QPushButton* copy_;
    QPushButton* end_;
    CountdownLabel* countdown_;
    QLabel* pointer_;
    QLabel* error_;
    QLabel* note_;
    QPushButton* openSettings_;
    QFrame* banner_;
    QLabel* warningTitle_;
    QLabel* warningContinues_;
    QToolButton* details_;
    QLabel* warningDetail_;
};

}  // namespace vantorel
