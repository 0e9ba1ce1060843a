// AppModel: the one model behind the panel. It knows who is signed in, owns the capture
// controller for the life of the process and at most one HostConnection per session, turns
// the connection's events into what the panel shows (status, error and warning lines, invite,
// countdown, helper presence, transcript) and offers the actions the panel calls. Plain C++,
// no widgets: a Qt view and a terminal view both only observe and re-read its fields.
//
// The model is split by concern: AppModel.cpp (construction, observation, derived values),
// AppModelAccount.cpp (sign-in and the account), AppModelSession.cpp (a session from create()
// to finish(), its events, the invite, ending), AppModelCapture.cpp (screen capture, video and
// sound forwarding, sound negotiation) and AppModelChat.cpp (sending the draft).
//
// Thread affinity: everything runs on the main executor given to create() (an io_context in
// tests and the terminal host, Qt's event loop in the app): call every member from code that
// executor runs (inside its run loop, where a dispatch to it runs inline: cancelling a task
// from outside would post the cancellation, which may then reach a task that ended meanwhile),
// and await the awaitable ones from coroutines running there. The capture controller's callbacks run
// there too. The connections run on the network executor.
//
// Phases: a session is in one SessionPhase (see there for the transitions); the session and each
// capture run are objects of their own, holding what belongs to them (the connection, the
// invite not yet shown, their tasks, which leaving them cancels). Stale asynchronous work is
// dropped by identity: every task remembers, weakly, the session or capture run it was made for
// and ends without effect once that is not the current one; the audio configuration is named by
// its revision, which also travels to the connection.
//
// Observation: see ChangeNotifier. Every assignment of a published field is counted at once and
// reported to observers once per executor turn.
//
// Lifetime: create() returns the only owner the model needs; its tasks hold it weakly, so
// dropping the last reference (on the main executor, like every other call) cancels them and
// releases the session's connection, which then stops without telling the server: await end()
// first to close the session properly.
#pragma once

#include "app/capture/controller/CaptureController.h"
#include "app/model/AppModelServices.h"
#include "app/model/AudioFeed.h"
#include "app/model/ChangeNotifier.h"
#include "app/model/CompactStatus.h"
#include "app/model/CountdownDisplay.h"
#include "app/model/PanelShortcut.h"
#include "app/model/PanelWarning.h"
#include "app/model/PrivateWindow.h"
#include "app/model/Published.h"
#include "app/overlay/PointerScene.h"
#include "core/account/DesktopAccount.h"
#include "core/async/TaskHandle.h"
#include "core/connection/HostEvent.h"
#include "core/wire/ChatMessage.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vantorel {

class HostConnection;

class AppModel : public std::enable_shared_from_this<AppModel> {
public:
    using Services = AppModelServices;

    /// Where the session is. The allowed transitions (any other is a fault):
    ///   idle       -> choosing (create())
    ///   choosing   -> connecting (a display was chosen), ending (the choice failed, end())
    ///   connecting -> capturing (the control channel connected), ending
    ///   capturing  -> sharing (the screen stream runs), paused (capture failed),
    ///                 connecting (the connection was lost), ending
    ///   sharing    -> paused (capture failed), connecting (the connection was lost), ending
    ///   paused     -> ending (the session goes on without capture until it ends)
    ///   ending     -> ending (the teardown itself), idle (the teardown is complete)
    /// `active` is "not idle" and `ending` is "ending"; capture is wanted (wantsCapture) while
    /// connecting, capturing or sharing.
    enum class SessionPhase { idle, choosing, connecting, capturing, sharing, paused, ending };

    /// Remote control (AppModelControl.cpp), only with an input injector:
    ///   off     -> asked (the helper asks while the screen is shared)
    ///   asked   -> allowed (allowControl()), off (denyControl(), sharing stops, the helper leaves)
    ///   allowed -> off (stopControl(): the button or the hot key; the server's controlEnd; sharing
    ///              stops; the control channel reconnects; the session ends)
    /// The helper's input is injected only while allowed; leaving allowed releases every key and
    /// button the injector holds. Each request is asked anew.
    enum class RemoteControl { off, asked, allowed };

    /// The model for `server` (the address text as configured). Sets every field to its initial
    /// value and does no I/O; the shell runs refresh() after launch. `networkExecutor` runs the
    /// connections (an io_context on its own thread in the app).
    static std::shared_ptr<AppModel> create(boost::asio::any_io_executor mainExecutor,
                                            boost::asio::any_io_executor networkExecutor, std::string server,
                                            Services services = {});
    ~AppModel();
    AppModel(const AppModel&) = delete;
    AppModel& operator=(const AppModel&) = delete;

    // ---- Observation -----------------------------------------------------------------------

    [[nodiscard]] ChangeNotifier::Subscription observe(ChangeNotifier::Observer observer);
    /// How often a published field was assigned so far.
    std::uint64_t changeCount(ModelField field) const { return notifier_.changeCount(field); }

    // ---- Account (published unless noted) --------------------------------------------------

    const std::string& server() const { return server_; }
    /// Not published: the device token in use; none when signed out.
    const std::optional<std::string>& deviceToken() const { return deviceToken_; }
    /// Not published: removing the stored token failed; the next refresh retries it.
    bool pendingTokenRemoval() const { return pendingTokenRemoval_; }
    /// The sign-in page while a browser sign-in waits for it.
    const std::optional<std::string>& browserURL() const { return browserURL_.get(); }
    /// The running account load is a browser sign-in (the sign-in button reopens the page).
    bool signingIn() const { return signingIn_.get(); }
    /// Set: signed in. None: the panel shows the welcome and sign-in controls.
    const std::optional<DesktopAccount>& account() const { return account_.get(); }
    /// An account load runs; account controls are disabled.
    bool checkingAccount() const { return checkingAccount_.get(); }
    /// The account button retries the load with the stored token instead of a new sign-in.
    bool retryAccount() const { return retryAccount_.get(); }
    const std::string& accountMessage() const { return accountMessage_.get(); }
    /// Not published: identity of the current account state; renewed by clearAccount().
    const std::string& accountRevision() const { return accountRevision_; }

    // ---- Session (published unless noted) --------------------------------------------------

    /// The host wants sound shared. Assign with setShareAudio().
    bool shareAudio() const { return shareAudio_.get(); }
    /// The chat draft. Assign with setDraft().
    const std::string& draft() const { return draft_.get(); }
    SessionPhase sessionPhase() const { return session_ ? session_->phase : SessionPhase::idle; }
    /// A session exists (from create() until its teardown).
    bool active() const { return active_.get(); }
    /// The control channel is connected.
    bool connected() const { return connected_.get(); }
    /// Last known helper presence; none: unknown.
    const std::optional<bool>& helperConnected() const { return helperConnected_.get(); }
    /// The screen is captured and delivered.
    bool sharing() const { return sharing_.get(); }
    /// A teardown is in progress.
    bool ending() const { return ending_.get(); }
    /// A chat message awaits the server's acknowledgement.
    bool sending() const { return sending_.get(); }
    const std::string& status() const { return status_.get(); }
    /// The invite link shown to the host; set only once sharing runs.
    const std::optional<std::string>& invite() const { return invite_.get(); }
    /// The "copied" feedback shows.
    bool inviteCopied() const { return inviteCopied_.get(); }
    /// Not published: the invite received from the server, not yet revealed.
    const std::optional<std::string>& pendingInvite() const;
    /// The transcript, oldest first (see retainedMessages).
    const std::vector<ChatMessage>& messages() const { return messages_.get(); }
    /// The error line; empty: no error.
    const std::string& error() const { return error_.get(); }
    const std::optional<PanelWarning>& warning() const { return warning_.get(); }
    /// The panel offers openScreenRecordingSettings(). Set when the window system reports that
    /// the person declined screen capture (CaptureRefusal::userDeclined); the X11 capture layer
    /// never does, so with the real Linux layers this stays false.
    bool needsScreenRecordingPermission() const { return needsScreenRecordingPermission_.get(); }
    /// Hot-key modifiers in effect, and notices about hot keys that could not be registered
    /// (both assigned by the shell).
    const std::map<PanelShortcut, std::uint32_t>& shortcutModifiers() const { return shortcutModifiers_.get(); }
    const std::vector<std::string>& shortcutNotices() const { return shortcutNotices_.get(); }
    /// The session countdown; read its label with CountdownDisplay::text.
    const std::optional<CountdownDisplay>& countdown() const { return countdown_.get(); }
    /// The panel is in its compact form (assigned by the shell and the panel).
    bool compact() const { return compact_.get(); }
    /// The display chooser is on screen.
    bool choosingDisplay() const { return choosingDisplay_.get(); }
    /// The setting "Show the helper's pointer" (on by default). Assign with setShowHelperPointer().
    bool showHelperPointer() const { return showHelperPointer_.get(); }
    /// The overlay is hidden for now by the hot key (toggleHelperPointerHidden()); a new session shows it again.
    bool helperPointerHidden() const { return helperPointerHidden_.get(); }
    /// The helper's pointer is over the shared screen, and the helper is drawing (a stroke
    /// is being drawn or still shows). Both false while not sharing.
    bool helperPointing() const { return helperPointing_.get(); }
    bool helperDrawing() const { return helperDrawing_.get(); }
    /// Not published: what the overlay draws.
    const PointerScene& pointerScene() const { return pointerScene_; }
    /// The video's quality is lowered because the helper's link is the limit (the server
    /// reports what reaches the helper); false again once it is back to full.
    bool linkLowered() const { return linkLowered_.get(); }
    /// The sessions offer remote control (the model has an input injector).
    bool controllable() const { return inputInjector_ != nullptr; }
    /// Where remote control stands (off, the prompt shows, allowed).
    RemoteControl control() const { return control_.get(); }
    static constexpr const char* controlPromptText =
        "The helper asks to control this computer with the mouse and keyboard.";
    static constexpr const char* controlAdviceText = "Allow it only for someone you know and contacted yourself.";
    static constexpr const char* controlAllowedText = "The helper controls this computer.";
    static constexpr const char* linkLoweredText = "Quality lowered for the helper's connection";
    static constexpr const char* linkRestoredText = "Quality back to full for the helper's connection";

    /// The host's private windows, in the order marked: painted neutrally in every captured
    /// frame (X11), with or without a session. Kept while the app runs; see AppModelPrivacy.cpp.
    const std::vector<PrivateWindow>& privateWindows() const { return privateWindows_.get(); }

    const std::shared_ptr<CaptureController>& capture() const { return capture_; }
    /// The session's connection, if any.
    const std::shared_ptr<HostConnection>& connection() const;

    // Not published; the session's asynchronous work.
    const std::string& audioRevision() const { return audioRevision_; }
    /// Capture starts (again) once the control channel is connected.
    bool wantsCapture() const;
    bool audioOverflow() const { return run_ && run_->audioOverflow; }
    const std::optional<std::string>& pendingDraft() const { return pendingDraft_; }
    bool sendFailed() const { return sendFailed_; }
    const std::optional<std::string>& pendingMessageID() const { return pendingMessageID_; }
    const std::set<std::string>& earlyAcknowledgments() const { return earlyAcknowledgments_; }

    // ---- Derived values --------------------------------------------------------------------

    /// No account, no session and no invite: the panel shows its welcome.
    bool showsWelcome() const;
    CompactStatus compactStatus() const;
    /// The panel's line about the helper's pointer: "The helper is pointing at your screen.",
    /// "The helper is drawing on your screen.", with " Hidden: Ctrl+Alt+P shows it." or
    /// " Hidden in the settings." when the overlay is off; empty while the helper does neither.
    std::string helperPointerStatus() const;

    // ---- Actions ---------------------------------------------------------------------------

    /// Loads the account for the stored token, or (usingBrowser) runs a browser sign-in
    /// first and stores its token. Returns at once while a load runs. Never throws; cancel the
    /// awaiting task to give up (the account line then asks to sign in).
    boost::asio::awaitable<void> loadAccount(bool usingBrowser);
    /// Forgets the account and removes the stored token: a sign-out, or (expired) the server
    /// refused the token. A load in flight drops its results.
    void clearAccount(bool expired);
    /// Opens the sign-in page again while a browser sign-in waits for its callback.
    void reopenBrowser();
    /// The refresh the shell runs after launch and the retry button runs: retries a failed
    /// token removal, or loads the account for the stored token.
    boost::asio::awaitable<void> refresh();

    /// Starts a session (signed in, no session yet): choose a display, create the session,
    /// connect, start capture; the invite shows once the screen is shared.
    void create();
    /// Ends the session: stops capture, asks the server to end it, tears down. Returns when
    /// the teardown is complete. Does nothing while idle or already ending.
    boost::asio::awaitable<void> end();
    /// Copies the invite link to the clipboard and shows the "copied" feedback for a while.
    void copyInvite();

    /// Sends the draft as a chat message (one in flight at a time).
    void send();
    void setDraft(std::string draft);
    /// Every change of value renegotiates shared sound with the server.
    void setShareAudio(bool share);

    /// Opens the screen sharing privacy settings (offered while needsScreenRecordingPermission,
    /// so never with the X11 capture layer): hides the application, asks the settings opener,
    /// and when that is refused shows the application again with an error.
    void openScreenRecordingSettings();

    void setCompact(bool compact);
    void setShortcutModifiers(std::map<PanelShortcut, std::uint32_t> modifiers);
    void setShortcutNotices(std::vector<std::string> notices);
    /// The setting "Show the helper's pointer"; off takes the overlay off the screen.
    void setShowHelperPointer(bool show);
    /// The hot key: hides the overlay at once, or brings it back.
    void toggleHelperPointerHidden();

    /// Remote control: the person's answer to the prompt, and their stop (the panel's button or
    /// the hot key). Each does nothing in a state it does not belong to.
    void allowControl();
    void denyControl();
    void stopControl();
    /// Marks a window private (again: its title is updated); it is masked from the next frame on.
    void keepWindowPrivate(PrivateWindow window);
    /// Shows the window in the picture again (the host removed it, or the window went away).
    void removePrivateWindow(std::uint32_t window);

    /// The transcript's bounds applied to a list (see RetainedMessages.h).
    static std::vector<ChatMessage> retainedMessages(std::vector<ChatMessage> messages);

private:
    struct Private {};

public:
    AppModel(Private, boost::asio::any_io_executor mainExecutor, boost::asio::any_io_executor networkExecutor,
             std::string server, Services services);

private:
    using HostPtr = std::shared_ptr<HostConnection>;
    using Weak = std::weak_ptr<AppModel>;

    // One session, from create() to the end of its teardown.
    struct Session {
        SessionPhase phase = SessionPhase::choosing;
        HostPtr connection;
        // The invite received from the server, not yet revealed.
        std::optional<std::string> pendingInvite;
        // The start-up (display choice, then the connection's start) and the event consumer.
        std::optional<TaskHandle> startUp;
        std::optional<TaskHandle> events;
        void cancelTasks();
    };
    // One capture run, from beginCapture() to stopCapture(), with its sound.
    struct CaptureRun {
        std::optional<TaskHandle> start;
        // Whether frames of this run are still wanted (read on the encoder thread).
        std::shared_ptr<std::atomic<bool>> videoLive = std::make_shared<std::atomic<bool>>(false);
        // The running negotiation of sound with the server.
        std::optional<TaskHandle> audioUpdate;
        // The audio configuration's queue and the task sending it; sending fell behind.
        std::shared_ptr<AudioFeed> audioFeed;
        std::optional<TaskHandle> audioSend;
        bool audioOverflow = false;
        // Ends the sending of the audio configuration's packets.
        void stopAudioFeed();
    };
    // What a task remembers of the session or run it was made for.
    using SessionRef = std::weak_ptr<Session>;
    using RunRef = std::weak_ptr<CaptureRun>;
    bool isCurrent(const SessionRef& session) const;
    bool isCurrent(const RunRef& run) const;
    // Moves the current session on to `phase` (keeping its identity); the published `ending`
    // follows (`active` is set where a session begins and ends: create() and finish()).
    void advance(SessionPhase phase);

    // Account.
    void endAccountLoad();

    // Session.
    static boost::asio::awaitable<void> startUp(Weak weak, SessionRef session, HostPtr host, std::string token);
    static boost::asio::awaitable<void> consumeEvents(Weak weak, SessionRef session, HostPtr host);
    static boost::asio::awaitable<void> clearCopyFeedback(Weak weak, std::chrono::nanoseconds duration);
    boost::asio::awaitable<void> handle(HostEvent event, HostPtr host);
    boost::asio::awaitable<void> finish();
    void showCaptureError(const std::exception_ptr& failure, const std::string& prefix);

    // Capture and sound.
    void beginCapture(HostPtr host);
    static boost::asio::awaitable<void> startCapture(Weak weak, RunRef run, SessionRef session, HostPtr host);
    static boost::asio::awaitable<void> screenStarted(Weak weak, RunRef run, HostPtr host, std::int64_t attempt);
    boost::asio::awaitable<void> captureStartFailed(std::exception_ptr failure, RunRef run, HostPtr host,
                                                    std::int64_t attempt);
    // The running capture failed or could not start: capture is no longer wanted.
    void pauseCapture(const std::exception_ptr& failure);
    boost::asio::awaitable<void> stopCapture();
    void setupFeeds(HostPtr host, const RunRef& run);
    static boost::asio::awaitable<void> stopAfterFailure(Weak weak, RunRef run, HostPtr host);
    boost::asio::awaitable<void> stopFailedCapture(HostPtr host);
    boost::asio::awaitable<void> revokeFailedStartup(HostPtr host);
    static boost::asio::awaitable<void> endIfStillConnection(Weak weak, HostPtr host);
    void updateAudio();
    static boost::asio::awaitable<void> runAudioUpdate(Weak weak, RunRef run, HostPtr host);
    void setupAudioFeed(HostPtr host, const std::string& revision);
    static boost::asio::awaitable<void> sendAudio(Weak weak, std::shared_ptr<AudioFeed> feed, HostPtr host,
                                                  std::string revision);
    void offerAudio(const std::string& revision, HostPtr host, Bytes bytes, ContinuousClock::time_point capturedAt);
    static boost::asio::awaitable<void> stopBehindAudio(Weak weak, std::string revision, HostPtr host);
    static boost::asio::awaitable<void> reportAudioFailure(Weak weak, std::string revision, HostPtr host,
                                                           std::optional<AudioSource> source, std::string message);
    void stopAudioFeed();

    // Chat.
    static boost::asio::awaitable<void> sendDraft(Weak weak, SessionRef session, HostPtr host, std::string text);
    void acknowledge(const std::string& id);
    // The pointer extension (AppModelPointer.cpp): a message from the helper, the overlay
    // redrawn (and its next fade step scheduled), everything cleared when sharing stops.
    void receivePointer(const wire::PointerMessage& message);
    void drawPointer();
    void clearPointer();
    static boost::asio::awaitable<void> redrawPointerAt(Weak weak, ContinuousClock::time_point at);
    void restorePendingDraft();
    // Remote control (AppModelControl.cpp): a message of the extension; ending control (the
    // injector lets go of everything; `tell`: the server hears "no grant" too).
    void receiveControl(const HostEvent::Control& event, const HostPtr& host);
    void endControl(bool tell);
    static boost::asio::awaitable<void> sendControl(Weak weak, HostPtr host, bool granted);

    /// Starts a task of the model that no field keeps (its handle is kept until it ends, so
    /// the destructor can cancel it).
    void spawnLoose(boost::asio::awaitable<void> task);

    const boost::asio::any_io_executor main_;
    const boost::asio::any_io_executor network_;
    ChangeNotifier notifier_;

    // Fields in the order of the data model.
    const std::string server_;
    std::optional<std::string> deviceToken_;
    bool pendingTokenRemoval_ = false;
    const Services::ReadToken readToken_;
    const Services::WriteToken writeToken_;
    const Services::Login login_;
    Published<std::optional<std::string>> browserURL_{notifier_, ModelField::browserURL, std::nullopt};
    Published<bool> signingIn_{notifier_, ModelField::signingIn, false};
    const Services::Lookup lookup_;
    Published<std::optional<DesktopAccount>> account_{notifier_, ModelField::account, std::nullopt};
    Published<bool> checkingAccount_{notifier_, ModelField::checkingAccount, false};
    Published<bool> retryAccount_{notifier_, ModelField::retryAccount, false};
    Published<std::string> accountMessage_{notifier_, ModelField::accountMessage, ""};
    std::string accountRevision_;
    Published<bool> shareAudio_{notifier_, ModelField::shareAudio, true};
    Published<std::string> draft_{notifier_, ModelField::draft, ""};
    Published<bool> active_{notifier_, ModelField::active, false};
    Published<bool> connected_{notifier_, ModelField::connected, false};
    Published<std::optional<bool>> helperConnected_{notifier_, ModelField::helperConnected, std::nullopt};
    Published<bool> sharing_{notifier_, ModelField::sharing, false};
    Published<bool> ending_{notifier_, ModelField::ending, false};
    Published<bool> sending_{notifier_, ModelField::sending, false};
    Published<std::string> status_{notifier_, ModelField::status, "Ready"};
    Published<std::optional<std::string>> invite_{notifier_, ModelField::invite, std::nullopt};
    Published<bool> inviteCopied_{notifier_, ModelField::inviteCopied, false};
    std::optional<TaskHandle> copyFeedback_;
    Published<std::vector<ChatMessage>> messages_{notifier_, ModelField::messages, {}};
    Published<std::string> error_{notifier_, ModelField::error, ""};
    Published<std::optional<PanelWarning>> warning_{notifier_, ModelField::warning, std::nullopt};
    Published<bool> needsScreenRecordingPermission_{notifier_, ModelField::needsScreenRecordingPermission, false};
    Published<std::map<PanelShortcut, std::uint32_t>> shortcutModifiers_{notifier_, ModelField::shortcutModifiers, {}};
    Published<std::vector<std::string>> shortcutNotices_{notifier_, ModelField::shortcutNotices, {}};
    Published<std::optional<CountdownDisplay>> countdown_{notifier_, ModelField::countdown, std::nullopt};
    Published<bool> compact_{notifier_, ModelField::compact, false};
    Published<bool> choosingDisplay_{notifier_, ModelField::choosingDisplay, false};
    Published<bool> showHelperPointer_{notifier_, ModelField::showHelperPointer, true};
    Published<bool> helperPointerHidden_{notifier_, ModelField::helperPointerHidden, false};
    Published<bool> helperPointing_{notifier_, ModelField::helperPointing, false};
    Published<bool> helperDrawing_{notifier_, ModelField::helperDrawing, false};
    const std::shared_ptr<PointerOverlay> pointerOverlay_;
    PointerScene pointerScene_;
    std::optional<TaskHandle> pointerRedraw_;
    std::optional<ContinuousClock::time_point> pointerRedrawAt_;
    Published<bool> linkLowered_{notifier_, ModelField::linkLowered, false};
    const std::shared_ptr<InputInjector> inputInjector_;
    Published<RemoteControl> control_{notifier_, ModelField::control, RemoteControl::off};
    Published<std::vector<PrivateWindow>> privateWindows_{notifier_, ModelField::privateWindows, {}};
    const std::shared_ptr<CaptureController> capture_;
    // The session; none while idle.
    std::shared_ptr<Session> session_;
    // The capture run of the session; none while nothing is captured.
    std::shared_ptr<CaptureRun> run_;
    std::optional<std::string> pendingDraft_;
    bool sendFailed_ = false;
    std::optional<std::string> pendingMessageID_;
    std::set<std::string> earlyAcknowledgments_;
    std::string audioRevision_;

    // Desktop services and settings beyond the data model.
    const Services::CopyText copyText_;
    const std::shared_ptr<BrowserOpener> browser_;
    const Services::OpenSettings openSettings_;
    const Services::ShellAction hideApplication_;
    const Services::ShellAction showApplication_;
    const ConnectionOptions connectionOptions_;
    const std::chrono::nanoseconds copyFeedbackDuration_;
    std::vector<TaskHandle> looseTasks_;
};

}  // namespace vantorel
