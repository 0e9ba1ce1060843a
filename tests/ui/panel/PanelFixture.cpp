/*
 * Runs the panel against a scripted session server, a capture platform with preset content, and
 * token and settings files in a temporary directory. The constructor wires the model, launch()
 * puts the shell on top of it, and the waiting helpers run Qt's event loop so that queued work
 * proceeds. launch() has to come before xState(), waitForXSize() and screenshot(), since they use
 * the shell. xState() asks the X server over a connection of its own, so a test can compare Qt's
 * idea of the window with the server's.
 */
#include "tests/ui/panel/PanelFixture.h"

#include "app/ui/panel/PanelView.h"
#include "app/ui/x11/XcbWindowPicker.h"

#include "app/ui/panel/FloatingPanel.h"
#include "app/ui/shell/ShellHotKeys.h"
#include "tests/support/QtSession.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/json.hpp>

#include <QApplication>
#include <QEvent>
#include <QTest>
#include <QWidget>

#include <xcb/xcb.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace vantorel::test {

namespace asio = boost::asio;
namespace json = boost::json;
using namespace std::chrono_literals;

bool XWindowState::has(const std::string& state) const {
    return std::find(states.begin(), states.end(), state) != states.end();
}

PanelFixture::PanelFixture() {
    // mkdtemp replaces the X's in place, so the pattern must be a writable string, and dataHome is
    // set from it only afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "ui-panel-test.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dataHome = pattern;
    ::chmod(dataHome.c_str(), 0700);
    tokens = std::make_unique<DeviceTokenFiles>(DeviceTokenFiles::standardDirectory(dataHome.c_str(), nullptr));
    settings =
        std::make_unique<QSettings>(QString::fromStdString((dataHome / "settings.ini").string()), QSettings::IniFormat);

    // The lock covers the read of accountReply, so code that changes the reply while the server
    // runs needs the same mutex. Targets are compared whole; one that is neither account path gets
    // 201 with session credentials.
    session->server().onHttp([this](const RecordedRequest& request) {
        std::lock_guard lock(mutex);
        if (request.target == "/api/account/me") return accountReply;
        if (request.target == "/api/account/device/token") {
            ScriptedReply reply;
            reply.status = 201;
            reply.body = R"({"token":"DEVICE-NEW"})";
            return reply;
        }
        ScriptedReply created;
        created.status = 201;
        created.body = SessionTestServer::credentialsJson();
        return created;
    });
    platform->content.displays = {DisplayInfo{101, 1280, 720, "MAIN"}};
    platform->content.applications = {{getpid()}};
    capture = CaptureController::create(qt.get_executor(), platform, chooser);

    // The lambdas hold the fixture's this pointer, so the model must be gone before the members
    // they use; the destructor resets it explicitly.
    AppModel::Services services;
    services.readToken = [this](const std::string& server) { return tokens->read(server); };
    services.writeToken = [this](const std::string& server, const std::optional<std::string>& token) {
        tokens->write(server, token);
    };
    services.capture = capture;
    services.browser = browser;
    services.copyText = [this](const std::string& text) {
        clipboard.push_back(text);
        return true;
    };
    services.connection.timings = modelTestTimings();
    services.pointerOverlay = pointerOverlay;
    services.inputInjector = inputInjector;
    model = AppModel::create(qt.get_executor(), network.executor(), session->url(), std::move(services));
}

PanelFixture::~PanelFixture() {
    // The session ends first, while the shell, network and server still exist; one that is already
    // ending is not ended twice.
    if (model && model->active() && !model->ending()) await(model->end());
    shell.reset();
    model.reset();
    runFor(100ms);
    capture.reset();
    // Closing the sockets needs the network still running, so it stops only after they are closed
    // or 5 s have passed.
    runUntil([&] { return allSocketsClosed(*session); }, 5s);
    network.stop();
    session.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dataHome, ignored);
}

void PanelFixture::launch(bool withKeys, std::function<void(ui::FakeKeyGrabber&)> prepareKeys) {
    PanelShell::Options options;
    options.settings = settings.get();
    options.terminate = [this] { ++terminations; };
    options.captureNote = captureNote;
    if (withKeys) {
        // keys only points at the grabber, whose ownership goes to the caller of this factory, so
        // it is valid no longer than that object. prepareKeys sees the grabber before it is handed
        // over.
        bindHotKeys(options, [this, prepareKeys] {
            auto grabber = std::make_unique<ui::FakeKeyGrabber>();
            keys = grabber.get();
            if (prepareKeys) prepareKeys(*grabber);
            return grabber;
        });
    }
    shell = std::make_unique<PanelShell>(model, qt.get_executor(), std::move(options));
    // As the app has it on X11.
    shell->view().setWindowPicker(std::shared_ptr<WindowPicker>(ui::XcbWindowPicker::connect()));
    shell->launch();
    ASSERT_TRUE(test::exposed(shell->panel()));
}

bool PanelFixture::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    return QTest::qWaitFor(done, static_cast<int>(timeout.count()));
}

void PanelFixture::runFor(std::chrono::milliseconds duration) { QTest::qWait(static_cast<int>(duration.count())); }

// The flag is shared because the task can outlive a timeout and still set it after this call has
// returned. True means the task finished, whether it returned or threw, since the exception is
// dropped.
bool PanelFixture::await(asio::awaitable<void> task, std::chrono::milliseconds timeout) {
    auto done = std::make_shared<bool>(false);
    asio::co_spawn(qt.get_executor(), std::move(task), [done](std::exception_ptr) { *done = true; });
    return runUntil([done] { return *done; }, timeout);
}

void PanelFixture::storeToken(const std::string& token) { tokens->write(session->url(), token); }

void PanelFixture::startSharing() {
    ASSERT_TRUE(runUntil([&] { return model->account().has_value(); })) << model->accountMessage();
    model->create();
    // The condition also does work: each poll with a stream present and sharing not yet begun
    // emits a frame. It holds once the model is sharing and has an invite.
    ASSERT_TRUE(runUntil([&] {
        if (platform->lastStream() && !model->sharing()) emitFrame();
        return model->sharing() && model->invite();
    })) << model->status()
        << " / " << model->error();
}

void PanelFixture::helperJoins() { announceHelper(*session); }

void PanelFixture::emitFrame() { emitTestFrame(*platform, frames); }

namespace {

struct Connection {
    Connection() : c(xcb_connect(nullptr, nullptr)) {}
    ~Connection() { xcb_disconnect(c); }
    xcb_atom_t atom(const char* name) const {
        auto* reply =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(strlen(name)), name), nullptr);
        const xcb_atom_t result = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        free(reply);
        return result;
    }
    std::string name(xcb_atom_t atom) const {
        auto* reply = xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atom), nullptr);
        std::string result =
            reply ? std::string(xcb_get_atom_name_name(reply), xcb_get_atom_name_name_length(reply)) : "";
        free(reply);
        return result;
    }
    xcb_connection_t* c;
};

}  // namespace

XWindowState PanelFixture::xState() {
    XWindowState state;
    Connection x;
    const auto window = static_cast<xcb_window_t>(shell->panel().winId());
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x.c)).data->root;
    // The geometry's position is relative to the parent, which may be a window manager's frame.
    // Translating the window's origin to the root gives screen coordinates: at (4, 20) inside a
    // frame at (100, 50) the result is (104, 70), with the size still taken from the geometry.
    if (auto* g = xcb_get_geometry_reply(x.c, xcb_get_geometry(x.c, window), nullptr)) {
        if (auto* t =
                xcb_translate_coordinates_reply(x.c, xcb_translate_coordinates(x.c, window, root, 0, 0), nullptr)) {
            state.geometry = QRect(t->dst_x, t->dst_y, g->width, g->height);
            free(t);
        }
        free(g);
    }
    if (auto* a = xcb_get_window_attributes_reply(x.c, xcb_get_window_attributes(x.c, window), nullptr)) {
        state.viewable = a->map_state == XCB_MAP_STATE_VIEWABLE;
        free(a);
    }
    if (auto* p = xcb_get_property_reply(
            x.c, xcb_get_property(x.c, 0, window, x.atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 0, 32), nullptr)) {
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(p));
        // The value length is in bytes and an atom takes four, so 12 bytes are three states; a
        // missing property has length 0 and adds none.
        for (int i = 0; i < xcb_get_property_value_length(p) / 4; ++i) state.states.push_back(x.name(atoms[i]));
        free(p);
    }
    if (auto* p = xcb_get_property_reply(
            x.c, xcb_get_property(x.c, 0, window, x.atom("_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL, 0, 1), nullptr)) {
        if (xcb_get_property_value_length(p) == 4)
            state.desktop = *static_cast<const std::uint32_t*>(xcb_get_property_value(p));
        free(p);
    }
    return state;
}

bool PanelFixture::waitForXSize(QSize size) {
    return runUntil([&] { return xState().geometry.size() == size; }, 5s);
}

std::filesystem::path PanelFixture::screenshot(const std::string& name, bool settle) {
    const char* root = std::getenv("VANTOREL_ARTIFACTS");
    const std::filesystem::path directory =
        std::filesystem::path(root && *root ? root : "/tmp/vantorel-artifacts") / "panel";
    std::filesystem::create_directories(directory);
    const auto path = directory / (name + ".png");
    // The window system may still be applying a new size, and the launcher is measured again
    // 100 ms after its last layout change: draw what the X server shows once both are done.
    if (settle) {
        runUntil([&] { return shell->panel().size() == xState().geometry.size(); }, 2s);
        // Outlasts the 100 ms before the launcher is measured again, which can change the size,
        // hence the second comparison.
        runFor(150ms);
        runUntil([&] { return shell->panel().size() == xState().geometry.size(); }, 2s);
    } else {
        // Delivers just the pending layout requests, so the picture shows the current moment
        // without waiting for timers.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
    shell->panel().grab().save(QString::fromStdString(path.string()));
    return path;
}

}  // namespace vantorel::test
