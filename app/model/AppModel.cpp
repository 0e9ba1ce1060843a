// AppModel: construction, observation, derived values and the plain field assignments.

#include "app/model/AppModel.h"

#include "app/control/InputInjector.h"
#include "app/model/RetainedMessages.h"
#include "app/overlay/PointerOverlay.h"
#include "app/signin/BrowserOpener.h"
#include "core/connection/HostConnection.h"
#include "core/models/Uuid.h"

#include <algorithm>
#include <cassert>

namespace vantorel {

namespace asio = boost::asio;

std::shared_ptr<AppModel> AppModel::create(asio::any_io_executor mainExecutor, asio::any_io_executor networkExecutor,
                                           std::string server, Services services) {
    // Has to come before the return statement, which moves both executors away.
    Services complete = services.withDefaults(mainExecutor, networkExecutor);
    // make_shared needs a public constructor; the Private tag, which only the class can name,
    // still keeps creation here, so shared_from_this() and weak_from_this() have an owner to find.
    return std::make_shared<AppModel>(Private{}, std::move(mainExecutor), std::move(networkExecutor), std::move(server),
                                      std::move(complete));
}

AppModel::AppModel(Private, asio::any_io_executor mainExecutor, asio::any_io_executor networkExecutor,
                   std::string server, Services services)
    : main_(std::move(mainExecutor)),
      network_(std::move(networkExecutor)),
      notifier_(main_),
      server_(std::move(server)),
      readToken_(std::move(services.readToken)),
      writeToken_(std::move(services.writeToken)),
      login_(std::move(services.login)),
      lookup_(std::move(services.lookup)),
      accountRevision_(newUuid()),
      pointerOverlay_(services.pointerOverlay),
      inputInjector_(services.inputInjector),
      capture_(std::move(services.capture)),
      audioRevision_(newUuid()),
      copyText_(std::move(services.copyText)),
      browser_(std::move(services.browser)),
      openSettings_(std::move(services.openScreenRecordingSettings)),
      hideApplication_(std::move(services.hideApplication)),
      showApplication_(std::move(services.showApplication)),
      connectionOptions_([&] {
          // Only a host that draws the helper's pointer declares the extension.
          ConnectionOptions options = std::move(services.connection);
          options.pointer = pointerOverlay_ != nullptr;
          // Only a host that can inject the helper's input declares remote control.
          options.control = inputInjector_ != nullptr;
          return options;
      }()),
      copyFeedbackDuration_(services.copyFeedbackDuration) {}

AppModel::~AppModel() {
    // The tasks hold the model weakly; cancelling them lets them end now rather than at their
    // next wake-up. Dropping the connection stops it without telling the server.
    if (session_) {
        session_->cancelTasks();
    }
    if (run_) {
        for (auto* task : {&run_->start, &run_->audioUpdate}) {
            if (*task) {
                (*task)->cancel();
            }
        }
        run_->stopAudioFeed();
    }
    for (auto* task : {&copyFeedback_, &pointerRedraw_}) {
        if (*task) {
            (*task)->cancel();
        }
    }
    for (const TaskHandle& task : looseTasks_) {
        task.cancel();
    }
    if (pointerOverlay_) {
        pointerOverlay_->hide();
    }
    if (inputInjector_ && control() == RemoteControl::allowed) {
        inputInjector_->releaseAll();
    }
}

namespace {

using SessionPhase = AppModel::SessionPhase;

// The transitions of the table in AppModel.h.
constexpr bool allowedTransition(SessionPhase from, SessionPhase to) {
    switch (from) {
    case SessionPhase::idle:
        return to == SessionPhase::choosing;
    case SessionPhase::choosing:
        return to == SessionPhase::connecting || to == SessionPhase::ending;
    case SessionPhase::connecting:
        return to == SessionPhase::capturing || to == SessionPhase::ending;
    case SessionPhase::capturing:
        return to == SessionPhase::sharing || to == SessionPhase::paused || to == SessionPhase::connecting ||
               to == SessionPhase::ending;
    case SessionPhase::sharing:
        return to == SessionPhase::paused || to == SessionPhase::connecting || to == SessionPhase::ending;
    case SessionPhase::paused:
        return to == SessionPhase::ending;
    case SessionPhase::ending:
        return to == SessionPhase::ending || to == SessionPhase::idle;
    }
    return false;
}

const std::optional<std::string> noInvite;
const std::shared_ptr<HostConnection> noConnection;

}  // namespace

void AppModel::Session::cancelTasks() {
    for (auto* task : {&startUp, &events}) {
        if (*task) {
            (*task)->cancel();
        }
    }
}

bool AppModel::isCurrent(const SessionRef& session) const {
    auto locked = session.lock();
    return locked && locked == session_;
}

bool AppModel::isCurrent(const RunRef& run) const {
    auto locked = run.lock();
    return locked && locked == run_;
}

void AppModel::advance(SessionPhase phase) {
    assert(session_ && allowedTransition(session_->phase, phase));
    session_->phase = phase;
    if (phase == SessionPhase::ending) {
        ending_.set(true);
    }
}

const std::optional<std::string>& AppModel::pendingInvite() const {
    return session_ ? session_->pendingInvite : noInvite;
}

const std::shared_ptr<HostConnection>& AppModel::connection() const {
    return session_ ? session_->connection : noConnection;
}

bool AppModel::wantsCapture() const {
    const SessionPhase phase = sessionPhase();
    return phase == SessionPhase::connecting || phase == SessionPhase::capturing || phase == SessionPhase::sharing;
}

ChangeNotifier::Subscription AppModel::observe(ChangeNotifier::Observer observer) {
    return notifier_.observe(std::move(observer));
}

// Signing out during a session clears the account but leaves active() true, so the session stays
// on screen instead of the welcome.
bool AppModel::showsWelcome() const { return !account() && !active() && !invite(); }

CompactStatus AppModel::compactStatus() const {
    return CompactStatus::of(status(), connected(), sharing(), helperConnected());
}

std::vector<ChatMessage> AppModel::retainedMessages(std::vector<ChatMessage> messages) {
    // The qualification picks the free function; the bare name would find this member and recurse
    // without end.
    return vantorel::retainedMessages(std::move(messages));
}

void AppModel::setCompact(bool compact) { compact_.set(compact); }

void AppModel::setShortcutModifiers(std::map<PanelShortcut, std::uint32_t> modifiers) {
    shortcutModifiers_.set(std::move(modifiers));
}

void AppModel::setShortcutNotices(std::vector<std::string> notices) { shortcutNotices_.set(std::move(notices)); }

void AppModel::spawnLoose(asio::awaitable<void> task) {
    // Finished handles go only when the next task is added: with three handles, two of them done,
    // one remains and the push makes two. The list therefore stays bounded by the running tasks
    // plus those that ended since the last call.
    std::erase_if(looseTasks_, [](const TaskHandle& handle) { return handle.done(); });
    looseTasks_.push_back(TaskHandle::spawn(main_, std::move(task)));
}

}  // namespace vantorel
