// Fixture for the panel in a real window: the app's shell, panel and model on the Qt event loop
// (the xcb platform of a private Xvfb with openbox, see QtDesktop), connections on a network
// thread, the scriptable session server on loopback, token files in a private data directory,
// capture through the fake screen platform, and a stand-in browser for the sign-in. What the
// window manager did is read back from the X server.
#pragma once

#include "app/capture/controller/FakeDisplayChooser.h"
#include "app/capture/screen/FakeScreenCapture.h"
#include "app/capture/screen/FrameGenerator.h"
#include "app/control/FakeInputInjector.h"
#include "app/model/AppModel.h"
#include "app/overlay/FakePointerOverlay.h"
#include "app/signin/DeviceTokenFiles.h"
#include "app/ui/hotkeys/FakeKeyGrabber.h"
#include "app/ui/qt/QtExecutor.h"
#include "app/ui/shell/PanelShell.h"
#include "tests/model/ModelFixture.h"
#include "tests/support/IoThread.h"
#include "tests/support/SessionTestServer.h"

#include <QRect>
#include <QSettings>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vantorel::test {

/// What the X server knows about a top-level window.
struct XWindowState {
    QRect geometry;                   // of the client area, in root coordinates
    std::vector<std::string> states;  // _NET_WM_STATE atom names
    std::optional<std::uint32_t> desktop;
    bool viewable = false;
    bool has(const std::string& state) const;
};

class PanelFixture : public ::testing::Test {
protected:
    PanelFixture();
    ~PanelFixture() override;

    /// Builds the shell over the model and launches it; with `keys`, the global hot keys come
    /// from a FakeKeyGrabber (prepared by `prepareKeys` before they are grabbed).
    void launch(bool keys = false, std::function<void(ui::FakeKeyGrabber&)> prepareKeys = {});
    /// Processes Qt events until `done` holds; false after `timeout`.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    void runFor(std::chrono::milliseconds duration);
    /// Spawns `task` on the Qt executor and runs until it ends.
    bool await(boost::asio::awaitable<void> task, std::chrono::milliseconds timeout = std::chrono::seconds(15));

    /// Stores a token so that the launch signs in with it.
    void storeToken(const std::string& token = "DEVICE-1");
    /// Signs in (stored token), starts a session and runs until the invite shows.
    void startSharing();
    void helperJoins();
    void emitFrame();

    /// The panel's window as the X server has it.
    XWindowState xState();
    /// Waits until the X server shows the panel with `size`.
    bool waitForXSize(QSize size);
    /// Writes a picture of the panel to the test artifacts, once the window has the size the X
    /// server shows (or at once, for a state that does not last).
    std::filesystem::path screenshot(const std::string& name, bool settle = true);

    QtExecutionContext qt;
    IoThread network{"ui.network"};
    std::unique_ptr<SessionTestServer> session = std::make_unique<SessionTestServer>();
    // What the model's overlay was asked to show of the helper's pointer.
    std::shared_ptr<FakePointerOverlay> pointerOverlay = std::make_shared<FakePointerOverlay>();
    // What the model asked to inject of the helper's input (remote control).
    std::shared_ptr<FakeInputInjector> inputInjector = std::make_shared<FakeInputInjector>();
    std::filesystem::path dataHome;
    std::unique_ptr<DeviceTokenFiles> tokens;
    std::unique_ptr<QSettings> settings;
    std::shared_ptr<FakeScreenCapture> platform = std::make_shared<FakeScreenCapture>();
    std::shared_ptr<FakeDisplayChooser> chooser = std::make_shared<FakeDisplayChooser>();
    std::shared_ptr<CaptureController> capture;
    std::shared_ptr<StandInBrowser> browser = std::make_shared<StandInBrowser>();
    FrameGenerator frames{64, 48, 8};
    std::vector<std::string> clipboard;
    std::shared_ptr<AppModel> model;
    std::unique_ptr<PanelShell> shell;
    ui::FakeKeyGrabber* keys = nullptr;  // owned by the shell's hot keys
    int terminations = 0;
    std::mutex mutex;
    ScriptedReply accountReply = accountReplyFor("host@example.org");
    QString captureNote;  // the panel's capture note, given to the shell at launch
};

}  // namespace vantorel::test
