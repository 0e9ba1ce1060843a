// ExpandedPanel: the full panel. A header (title and status line, settings, compact and quit
// buttons), the account row, the hot-key notices, then either the session controls (launcher:
// signed in, no session; starting: the session is being set up) or the session layout: the
// controls in a scroll area above the transcript, and the chat composer.
//
// In the session layout the controls take their own height but always leave 72 pixels for the
// transcript below them; beyond that they scroll.
#pragma once

#include "app/model/CountdownDisplay.h"

#include <QWidget>

#include <optional>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace vantorel {

class AppModel;
class ControlBar;
class ConversationView;
class PrivateWindowsSection;
class SessionControls;

class ExpandedPanel : public QWidget {
    Q_OBJECT

public:
    explicit ExpandedPanel(QWidget* parent = nullptr);
    /// Re-reads the model. Answers whether the session layout is shown.
    void render(const AppModel& model, const QString& platformNotice, const QString& captureNote = {});
    /// The height the launcher and starting layouts need at `width` (wrapped lines take more
    /// height on a narrower panel).
    int fittedHeight(int width) const;

    QLabel* statusLine() const { return statusText_; }
    QWidget* statusDot() const { return statusDot_; }
    QToolButton* settingsButton() const { return settings_; }
    QToolButton* compactButton() const { return compact_; }
    QToolButton* quitButton() const { return quit_; }
    QLabel* email() const { return email_; }
    QPushButton* accountButton() const { return accountButton_; }
    QLabel* accountMessage() const { return accountMessage_; }
    QLabel* notices() const { return notices_; }
    QLabel* linkQuality() const { return linkQuality_; }
    SessionControls* controls() const { return controls_; }
    /// Remote control: the prompt while the helper asks, the indicator while allowed.
    ControlBar* controlBar() const { return controlBar_; }
    PrivateWindowsSection* privateWindows() const { return privateWindows_; }
    ConversationView* conversation() const { return conversation_; }
    QLineEdit* composer() const { return composer_; }
    QPushButton* sendButton() const { return send_; }
    QScrollArea* controlsScroll() const { return controlsScroll_; }
    bool sessionLayout() const { return sessionLayout_; }
    /// After a session that was shown ended: why it ended, and its transcript (readable until
    /// the next session starts).
    QLabel* endedReason() const { return endedReason_; }
    /// "3 messages from this session" over the ended session's transcript.
    QLabel* endedCount() const { return endedCount_; }
    ConversationView* endedTranscript() const { return endedTranscript_; }
    /// The host asked to end the session (the end or cancel button): the ended session then
    /// reads as ended by the host.
    void noteHostEnding() { hostEnding_ = true; }

    /// Why a shown session ended, as the panel says it.
    enum class EndCause { host, timeUp, server };
    static QString endedText(EndCause cause);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showSessionLayout(bool session);
    void placeSessionRegion();

    QLabel* statusText_;
    QWidget* statusDot_;
    QToolButton* settings_;
    QToolButton* compact_;
    QToolButton* quit_;
    QLabel* email_;
    QPushButton* accountButton_;
    QLabel* accountMessage_;
    QLabel* notices_;
    QLabel* linkQuality_;  // says when the helper's link lowered the video's quality
    QVBoxLayout* column_;
    QWidget* launcherHost_;
    QVBoxLayout* launcherLayout_;
    QWidget* endedRegion_;
    QLabel* endedReason_;
    QLabel* endedCount_;
    ConversationView* endedTranscript_;
    QWidget* sessionRegion_;
    QScrollArea* controlsScroll_;
    QFrame* transcriptDivider_;
    ConversationView* conversation_;
    QWidget* composerRow_;
    QLineEdit* composer_;
    QPushButton* send_;
    SessionControls* controls_;
    ControlBar* controlBar_;
    PrivateWindowsSection* privateWindows_;  // shown while signed in
    bool sessionLayout_ = false;
    bool inSession_ = false;  // a session with its invite shown, until it ends
    bool hostEnding_ = false;
    std::optional<CountdownDisplay> lastCountdown_;
    std::optional<EndCause> endCause_;
    bool laidOut_ = false;
    std::optional<int> controlsHeight_;
    QString emailText_;
};

}  // namespace vantorel
