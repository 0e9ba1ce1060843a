#include "app/host/HostRuntime.h"

#include "app/host/SilentSources.h"

#include "app/capture/screen/portal/PortalScreenCapture.h"
#include "app/capture/screen/x11/X11ScreenCapture.h"
#include "app/capture/sound/pulse/PulseMicrophoneSource.h"
#include "app/capture/sound/pulse/PulseSystemSoundRecorder.h"
#include "app/control/x11/XcbInputInjector.h"
#include "app/overlay/x11/XcbPointerOverlay.h"
#include "app/signin/DeviceTokenFiles.h"
#include "core/async/AsyncFlag.h"
#include "core/async/ThreadName.h"

#include <boost/asio/this_coro.hpp>

#include <cstdlib>

namespace vantorel {

namespace asio = boost::asio;

namespace {

// The portal's restore token for `server`, kept like a device token. A file that cannot be read
// or written only means the person is asked again next time.
RestoreTokenStore restoreTokens(std::filesystem::path directory, std::string server) {
    auto files = std::make_shared<DeviceTokenFiles>(std::move(directory), true);
    RestoreTokenStore store;
    store.load = [files, server]() -> std::optional<std::string> {
        try {
            return files->read(server);
        } catch (...) {
            return std::nullopt;
        }
    };
    store.save = [files, server](const std::optional<std::string>& token) {
        try {
            files->write(server, token);
        } catch (...) {}
    };
    return store;
}

}  // namespace

std::filesystem::path HostRuntime::screenCastTokenDirectory() {
    return DeviceTokenFiles::standardDirectory(std::getenv("XDG_DATA_HOME"), std::getenv("HOME")).parent_path() /
           "io.vantorel.desktop.screencast";
}

HostRuntime::HostRuntime(asio::any_io_executor mainExecutor, Options options)
    : networkWork_(asio::make_work_guard(network_)), networkThread_([this] {
          setCurrentThreadName(networkThreadName);
          network_.run();
      }) {
    SystemSoundRecorderFactory systemSound =
        options.systemSound ? PulseSystemSoundRecorder::factory(options.pulse) : silentSystemSound();
    screenSource_ = resolveScreenSource(options.screenSource);
    std::shared_ptr<ScreenCapturePlatform> platform;
    if (screenSource_ == ScreenSource::portal) {
        std::filesystem::path tokens =
            options.screenCastTokens.empty() ? screenCastTokenDirectory() : options.screenCastTokens;
        platform = std::make_shared<PortalScreenCapture>(
            PortalLayers::system(), restoreTokens(std::move(tokens), options.server), std::move(systemSound));
    } else {
        platform = std::make_shared<X11ScreenCapture>(options.displayName, std::move(systemSound));
    }
    CaptureController::Settings settings;
    settings.output = options.output;
    settings.microphone = options.microphone ? PulseMicrophoneSource::factory(options.pulse) : silentMicrophone();
    capture_ =
        CaptureController::create(mainExecutor, std::move(platform), std::move(options.chooser), std::move(settings));
    AppModelServices services = std::move(options.services);
    services.capture = capture_;
    if (options.pointerOverlay && !services.pointerOverlay) {
        // On a Wayland desktop through its Xwayland ($DISPLAY). None when no X server can be
        // reached: then the sessions simply do not offer pointing.
        services.pointerOverlay = XcbPointerOverlay::connect(options.displayName);
    }
    if (screenSource_ != ScreenSource::portal && options.remoteControl && !services.inputInjector) {
        // None without an X server or XTest: then the sessions do not offer control.
        services.inputInjector = XcbInputInjector::connect(options.displayName);
    }
    model_ = AppModel::create(std::move(mainExecutor), network_.get_executor(), std::move(options.server),
                              std::move(services));
}

HostRuntime::~HostRuntime() {
    // The model and this reference to the controller go first, while the network thread still
    // runs; stop() then makes run() return without waiting for outstanding work, so the join can
    // finish.
    model_.reset();
    capture_.reset();
    networkWork_.reset();
    network_.stop();
    if (networkThread_.joinable()) {
        networkThread_.join();
    }
}

asio::awaitable<void> HostRuntime::shutdown() {
    // A local reference keeps the model alive across the suspensions below.
    auto model = model_;
    if (model->active() && !model->ending()) {
        co_await model->end();
    }
    // An end() started elsewhere completes its teardown on its own; wait for it.
    if (model->ending()) {
        const asio::any_io_executor executor = co_await asio::this_coro::executor;
        // Shared with the observer, so the flag exists as long as the callback that sets it.
        auto done = std::make_shared<AsyncFlag>(executor);
        auto subscription = model->observe([model, done](const ModelChanges&) {
            if (!model->ending()) done->set();
        });
        co_await done->wait();
    }
    // Reached on each path that does not throw, even when the model was never active.
    co_await capture_->stop();
}

}  // namespace vantorel
