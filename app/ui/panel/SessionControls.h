// SessionControls: the controls of a session, shown under the account row before a session
// starts and above the transcript during one: the "Share audio" switch, the start button (or,
// once the invite shows, the copy and end buttons), the countdown, the error line with its
// settings button, a notice from the shell (for example that this desktop cannot be captured),
// a note on how the screen is shared (the desktop portal's dialog on Wayland),
// and the warning banner while sharing.
#pragma once

#include <QTimer>
#include <QWidget>

#include <memory>

class QFrame;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace vantorel {

class AppModel;
class AudioSwitch;
class CaptureController;
class CountdownLabel;

class SessionControls : public QWidget {
    Q_OBJECT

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
    /// "Microphone on": shown whenever the microphone is recorded for the helper.
    QLabel* microphoneLive() const { return microphone_; }
    /// The failure's cause from the warning's detail, shown under the title.
    QLabel* warningCause() const { return warningCause_; }
    /// Sound sharing failed as a whole: the switch reads off although the host still wants
    /// sound; switching it on again restarts it.
    bool audioFailed() const { return audioFailed_; }

    /// The cause a sound failure names: its text before the first ": " ("Could not connect to
    /// PulseAudio"), else its first sentence; empty when there is none.
    static QString causeOf(const QString& detail);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeButtons();
    /// Reads the capture's sound state (it changes without the model saying so).
    void updateSound();

    std::weak_ptr<CaptureController> capture_;
    bool sharing_ = false;
    bool wantsAudio_ = false;
    bool audioWarning_ = false;
    bool audioFailed_ = false;
    QTimer soundPoll_;
    QLabel* microphone_;
    QWidget* buttons_;
    QHBoxLayout* row_;
    QVBoxLayout* column_;
    bool buttonsBelow_ = false;
    QLabel* warningCause_;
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
