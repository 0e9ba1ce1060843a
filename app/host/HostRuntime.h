// HostRuntime: the composition root of a host program. It builds the named network thread
// with its io_context, the capture controller (on the X display, or through the desktop portal
// in a Wayland session) with PulseAudio sound, and the
// application model over them; the panel app and the terminal host each make one and add only
// their view. Tests build the same pieces with fakes instead.
//
// Thread affinity: construct, use and destroy it on the main executor's thread (the model is
// confined to that executor). Shutdown order, which the destructor keeps:
//   1. co_await shutdown() on the main executor: ends a running session (the server is asked
//      and the teardown completes) and stops capture;
//   2. the model and the capture controller are released (their tasks hold them weakly and
//      end without effect);
//   3. the network io_context is stopped and its thread joined, before the main executor's
//      io_context (or the Qt loop) goes: handlers finishing on the network thread still hold
//      executors of the main one.
#pragma once

#include "app/capture/controller/CaptureController.h"
#include "app/capture/controller/DisplayChooser.h"
#include "app/capture/sound/pulse/PulseSettings.h"
#include "app/host/ScreenSource.h"
#include "app/model/AppModel.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace vantorel {

class HostRuntime {
public:
    struct Options {
        /// The session server's address text (validated when a session or sign-in starts).
        std::string server;
        /// Who captures the screen: automatic picks the portal in a Wayland session and the X
        /// server otherwise (resolveScreenSource).
        ScreenSource screenSource = ScreenSource::automatic;
        /// The X display to capture, as for XOpenDisplay; empty: $DISPLAY.
        std::string displayName;
        /// Where the portal's restore tokens are kept, one file per server (as the device
        /// tokens are); empty: screenCastTokenDirectory().
        std::filesystem::path screenCastTokens;
        /// Asked when the display has two or more monitors; none: the choice fails then.
        std::shared_ptr<DisplayChooser> chooser;
        /// The PulseAudio server for system sound and the microphone; empty: the default one.
        PulseSettings pulse;
        /// The sound sources that are recorded while the model shares sound. The model asks for
        /// both or none; a source left out here is replaced by one that records nothing, so its
        /// device is never opened.
        bool systemSound = true;
        bool microphone = true;
        /// Draws the helper's pointer and ink over the shared monitor of an X display (an
        /// overlay window of its own on that display), and so lets the helper point. With the
        /// portal source it is the desktop's Xwayland ($DISPLAY), when there is one. A
        /// pointerOverlay given in `services` is used instead.
        bool pointerOverlay = true;
        /// Injects the helper's input (XTest) on the X display while the person allows remote
        /// control, and so lets the helper ask for it. The portal source has none. An
        /// inputInjector given in `services` is used instead.
        bool remoteControl = true;
        /// Desktop services and substitutes for the model (the capture entry is ignored).
        AppModelServices services;
        /// Pacing and encoder settings of the capture pipeline.
        CaptureOutput::Settings output;
    };

    /// The thread's name, cut to 15 characters by the system ("app.vantorel.net").
    static constexpr const char* networkThreadName = "app.vantorel.net";

    HostRuntime(boost::asio::any_io_executor mainExecutor, Options options);
    ~HostRuntime();
    HostRuntime(const HostRuntime&) = delete;
    HostRuntime& operator=(const HostRuntime&) = delete;

    /// "$XDG_DATA_HOME/io.vantorel.desktop.screencast", beside the device tokens' directory.
    static std::filesystem::path screenCastTokenDirectory();

    ScreenSource screenSource() const { return screenSource_; }
    const std::shared_ptr<AppModel>& model() const { return model_; }
    const std::shared_ptr<CaptureController>& capture() const { return capture_; }
    boost::asio::any_io_executor networkExecutor() { return network_.get_executor(); }

    /// Step 1 of the shutdown: ends a running session (or waits for an ending one) and stops
    /// capture. Await on the main executor; never throws.
    boost::asio::awaitable<void> shutdown();

private:
    boost::asio::io_context network_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> networkWork_;
    std::jthread networkThread_;
    ScreenSource screenSource_ = ScreenSource::x11;
    std::shared_ptr<CaptureController> capture_;
    std::shared_ptr<AppModel> model_;
};

}  // namespace vantorel
