/*
 * Builds and takes down what a host program runs on: a network thread, a capture controller and an
 * application model that uses both. Options choose between the Pulse sound sources and silent
 * ones. shutdown() should be awaited before destruction, since the destructor only releases the
 * objects and stops the network thread without ending the model or awaiting capture.
 */
#include "app/host/HostRuntime.h"

#include "app/host/SilentSources.h"

#include "app/capture/screen/x11/X11ScreenCapture.h"
#include "app/capture/sound/pulse/PulseMicrophoneSource.h"
#include "app/capture/sound/pulse/PulseSystemSoundRecorder.h"
#include "core/async/AsyncFlag.h"
#include "core/async/ThreadName.h"

#include <boost/asio/this_coro.hpp>

namespace vantorel {

namespace asio = boost::asio;

// The work guard keeps run() from returning while the network has nothing to do.
HostRuntime::HostRuntime(asio::any_io_executor mainExecutor, Options options)
    : networkWork_(asio::make_work_guard(network_)), networkThread_([this] {
          setCurrentThreadName(networkThreadName);
          network_.run();
      }) {
    auto platform = std::make_shared<X11ScreenCapture>(
        options.displayName,
        options.systemSound ? PulseSystemSoundRecorder::factory(options.pulse) : silentSystemSound());
    CaptureController::Settings settings;
    settings.output = options.output;
    settings.microphone = options.microphone ? PulseMicrophoneSource::factory(options.pulse) : silentMicrophone();
    // mainExecutor is copied here because the model takes it by move further down.
    capture_ =
        CaptureController::create(mainExecutor, std::move(platform), std::move(options.chooser), std::move(settings));
    AppModelServices services = std::move(options.services);
    // Replaces any capture service the caller put in options.services, so the model and shutdown()
    // act on the same controller.
    services.capture = capture_;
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
