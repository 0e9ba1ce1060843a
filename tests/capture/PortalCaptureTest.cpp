// The portal screen source on a private headless Wayland desktop (sway, PipeWire, the
// xdg-desktop-portal with its wlroots backend): the whole path from the portal's dialog-less
// choice to our H.264, decoded with libavcodec and compared with what the compositor shows.
// The rig needs its Debian packages and root (sway runs as nobody): without them these tests
// fail, they never skip.
#include "app/capture/controller/CaptureController.h"
#include "app/capture/screen/StreamError.h"
#include "app/capture/screen/portal/PortalScreenCapture.h"
#include "app/overlay/x11/XcbPointerOverlay.h"
#include "tests/capture/H264Decoder.h"
#include "tests/capture/MainLoop.h"
#include "tests/support/WaylandPortalSession.h"

#include <gtest/gtest.h>

#include <xcb/xcb.h>
#include <zlib.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>

#include <fstream>
#include <mutex>
#include <thread>

namespace vantorel {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test::WaylandPortalSession;

constexpr Colour red{255, 0, 0};
constexpr Colour blue{0, 0, 255};
constexpr Colour green{0, 255, 0};

// A restore-token store in memory, counting what the stream did with it.
struct MemoryTokens {
    std::mutex mutex;
    std::optional<std::string> token;
    std::vector<std::optional<std::string>> loaded;
    std::vector<std::optional<std::string>> saved;

    RestoreTokenStore store() {
        RestoreTokenStore s;
        s.load = [this] {
            std::lock_guard lock(mutex);
            loaded.push_back(token);
            return token;
        };
        s.save = [this](const std::optional<std::string>& t) {
            std::lock_guard lock(mutex);
            saved.push_back(t);
            token = t;
        };
        return s;
    }
};

class PortalCaptureTest : public testing::Test {
protected:
    void startDesktop(WaylandPortalSession::Options options = {}) {
        desktop = std::make_unique<WaylandPortalSession>(std::move(options));
        desktop->exportEnvironment();
        platform = std::make_shared<PortalScreenCapture>(PortalLayers::system(), tokens.store());
        controller = CaptureController::create(loop.executor(), platform, nullptr);
        controller->onVideo = [this](Bytes bytes, ContinuousClock::time_point) -> asio::awaitable<void> {
            units.push_back(std::move(bytes));
            co_return;
        };
        controller->onFailure = [this](std::exception_ptr error) { failures.push_back(error); };
    }
    void TearDown() override {
        if (controller) loop.await([this] { return controller->stop(); });
        if (HasFailure() && desktop) std::cerr << desktop->logs();
    }
    std::string start() {
        auto chosen = loop.await([this] { return controller->chooseDisplay(nullptr); });
        if (!chosen->errorText().empty()) return chosen->errorText();
        auto outcome = loop.await([this] { return controller->start(nullptr); });
        return outcome->errorText();
    }
    // Starts and repaints the screen in `colour`: the portal sends frames only when the screen
    // changes (a fresh backend's one initial frame was seen to miss a busy consumer).
    std::string startShowing(const std::string& colour) {
        std::string error = start();
        if (error.empty()) desktop->setBackground(colour);
        return error;
    }
    // Decodes every unit so far until a picture satisfies `want`; the last picture decoded.
    std::optional<test::DecodedPicture> waitForPicture(const std::function<bool(const test::DecodedPicture&)>& want,
                                                       std::chrono::milliseconds timeout = 10s) {
        std::optional<test::DecodedPicture> last;
        bool found = false;
        loop.runUntil(
            [&] {
                for (; decoded < units.size() && !found; ++decoded) {
                    if (auto picture = decoder.decode(units[decoded])) {
                        if (!firstKeyFrame) firstKeyFrame = picture->keyFrame;
                        last = *picture;
                        found = want(*picture);
                    }
                }
                return found;
            },
            timeout);
        return found ? last : std::nullopt;
    }
    std::string failureText() {
        if (failures.empty()) return "";
        try {
            std::rethrow_exception(failures.front());
        } catch (const std::exception& e) {
            return e.what();
        }
    }

    test::MainLoop loop;
    std::unique_ptr<WaylandPortalSession> desktop;
    MemoryTokens tokens;
    std::shared_ptr<PortalScreenCapture> platform;
    std::shared_ptr<CaptureController> controller;
    std::vector<Bytes> units;
    std::vector<std::exception_ptr> failures;
    test::H264Decoder decoder;
    std::size_t decoded = 0;
    std::optional<bool> firstKeyFrame;  // whether the stream's first picture was a key frame
};

constexpr Colour white{255, 255, 255};

// Writes a PNG of four quadrants: red, green (top), blue, white (bottom).
void writeQuadrants(const std::string& path, int width, int height) {
    std::vector<std::uint8_t> raw;
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);  // no filter
        for (int x = 0; x < width; ++x) {
            const Colour c = y < height / 2 ? (x < width / 2 ? red : green) : (x < width / 2 ? blue : white);
            raw.insert(raw.end(), {c.red, c.green, c.blue});
        }
    }
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::vector<std::uint8_t> packed(packedSize);
    compress(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()));
    packed.resize(packedSize);
    std::ofstream out(path, std::ios::binary);
    auto be32 = [](std::vector<std::uint8_t>& v, std::uint32_t n) {
        for (int shift = 24; shift >= 0; shift -= 8) v.push_back(static_cast<std::uint8_t>(n >> shift));
    };
    auto chunk = [&](const char* type, const std::vector<std::uint8_t>& data) {
        std::vector<std::uint8_t> bytes;
        be32(bytes, static_cast<std::uint32_t>(data.size()));
        bytes.insert(bytes.end(), type, type + 4);
        bytes.insert(bytes.end(), data.begin(), data.end());
        be32(bytes, static_cast<std::uint32_t>(crc32(0, bytes.data() + 4, static_cast<uInt>(bytes.size() - 4))));
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    out.write("\x89PNG\r\n\x1a\n", 8);
    std::vector<std::uint8_t> header;
    be32(header, static_cast<std::uint32_t>(width));
    be32(header, static_cast<std::uint32_t>(height));
    header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB
    chunk("IHDR", header);
    chunk("IDAT", packed);
    chunk("IEND", {});
}

auto showing(Colour colour, int width, int height) {
    return [=](const test::DecodedPicture& p) {
        return p.width == width && p.height == height && test::near(p.average(width / 2, height / 2, 4), colour) &&
               test::near(p.average(8, 8, 4), colour) && test::near(p.average(width - 9, height - 9, 4), colour);
    };
}

TEST_F(PortalCaptureTest, DeliversWhatTheCompositorShowsAndFollowsChanges) {
    startDesktop();
    std::cout << "rig up in " << desktop->startTime().count() << " ms\n";
    ASSERT_EQ(startShowing("#ff0000"), "");
    auto first = waitForPicture(showing(red, 640, 480));
    ASSERT_TRUE(first) << "no red 640x480 picture among " << units.size() << " units";
    EXPECT_EQ(firstKeyFrame, true);

    desktop->setBackground("#0000ff");
    EXPECT_TRUE(waitForPicture(showing(blue, 640, 480))) << units.size() << " units";
    desktop->setBackground("#00ff00");
    EXPECT_TRUE(waitForPicture(showing(green, 640, 480))) << units.size() << " units";

    // The screen stands still now, and the encoder still paces: the last picture comes again.
    const std::size_t before = units.size();
    loop.runFor(1500ms);
    EXPECT_GE(units.size(), before + 1);
    EXPECT_TRUE(failures.empty()) << failureText();
}

TEST_F(PortalCaptureTest, ThePictureIsNeitherFlippedNorSwapped) {
    startDesktop();
    ASSERT_EQ(startShowing("#ff0000"), "");
    ASSERT_TRUE(waitForPicture(showing(red, 640, 480)));
    const std::string image = desktop->directory() + "/quadrants.png";
    writeQuadrants(image, 640, 480);
    // Frames come on damage only: a repaint that the compositor finished before the stream had
    // its next buffer is not sent again (seen once: no picture within 10 s). So the background
    // changes between the image and plain red until the quadrants arrive.
    std::optional<test::DecodedPicture> quadrants;
    for (int change = 0; change < 20 && !quadrants; ++change) {
        if (change % 2 == 0) {
            desktop->setBackgroundImage(image);
        } else {
            desktop->setBackground("#ff0000");
        }
        quadrants = waitForPicture(
            [](const test::DecodedPicture& p) {
                return test::near(p.average(160, 120, 4), red) && test::near(p.average(480, 120, 4), green) &&
                       test::near(p.average(160, 360, 4), blue) && test::near(p.average(480, 360, 4), white);
            },
            change % 2 == 0 ? 2000ms : 300ms);
    }
    EXPECT_TRUE(quadrants) << units.size() << " units; " << failureText();
}

TEST_F(PortalCaptureTest, AnOutputResizeChangesTheEncodedSizeWithAKeyFrame) {
    startDesktop();
    ASSERT_EQ(startShowing("#ff0000"), "");
    ASSERT_TRUE(waitForPicture(showing(red, 640, 480)));
    desktop->setMode(800, 600);
    // Frames come on damage only, and the backend takes the new size's buffers some time after
    // the resize: a change of the screen made before that is used up by then, and nothing more
    // came (seen: 800x600 negotiated, no frame in the 10 s after). So the screen keeps changing
    // until a picture of the new size arrives.
    int lastWidth = 0, lastHeight = 0;
    std::optional<test::DecodedPicture> resized;
    const char* backgrounds[] = {"#0000ff", "#00ffff"};
    for (int change = 0; change < 20 && !resized; ++change) {
        desktop->setBackground(backgrounds[change % 2]);
        resized = waitForPicture(
            [&](const test::DecodedPicture& p) {
                lastWidth = p.width;
                lastHeight = p.height;
                return p.width == 800 && p.height == 600;
            },
            500ms);
    }
    ASSERT_TRUE(resized) << units.size() << " units, the last picture " << lastWidth << "x" << lastHeight << "; "
                         << failureText();
    desktop->setBackground("#0000ff");
    EXPECT_TRUE(resized->keyFrame);
    // sway repaints a new background through a grey frame first.
    EXPECT_TRUE(waitForPicture(showing(blue, 800, 600)));
    EXPECT_TRUE(failures.empty()) << failureText();
}

TEST_F(PortalCaptureTest, TheCompositorEndingStopsTheStreamWithItsError) {
    startDesktop();
    ASSERT_EQ(startShowing("#ff0000"), "");
    ASSERT_TRUE(waitForPicture(showing(red, 640, 480)));
    desktop->stopCompositor();
    ASSERT_TRUE(loop.runUntil([&] { return !failures.empty(); }, 10s));
    EXPECT_EQ(failureText(), std::error_code(StreamError::displayDisconnected).message());
    EXPECT_TRUE(loop.runUntil([&] { return !controller->isCapturing(); }, 5s));
}

TEST_F(PortalCaptureTest, UnpluggingTheMonitorStopsTheStreamWithItsError) {
    WaylandPortalSession::Options options;
    options.nested = true;
    startDesktop(options);
    ASSERT_EQ(startShowing("#ff0000"), "");
    ASSERT_TRUE(waitForPicture(showing(red, 640, 480)));
    desktop->removeOutput();
    ASSERT_TRUE(loop.runUntil([&] { return !failures.empty(); }, 10s));
    EXPECT_EQ(failureText(), std::error_code(StreamError::displayDisconnected).message());
    EXPECT_TRUE(loop.runUntil([&] { return !controller->isCapturing(); }, 5s));
}

TEST_F(PortalCaptureTest, ThePortalEndingStopsTheStreamWithItsError) {
    startDesktop();
    ASSERT_EQ(startShowing("#ff0000"), "");
    ASSERT_TRUE(waitForPicture(showing(red, 640, 480)));
    desktop->stopPortal();
    ASSERT_TRUE(loop.runUntil([&] { return !failures.empty(); }, 10s));
    EXPECT_EQ(failureText(), std::error_code(StreamError::portalClosed).message());
}

TEST_F(PortalCaptureTest, WithoutPipeWireTheStartFailsSayingSo) {
    WaylandPortalSession::Options options;
    options.pipewire = false;
    startDesktop(options);
    EXPECT_EQ(start(), std::error_code(StreamError::pipewireUnavailable).message());
    EXPECT_FALSE(controller->isCapturing());
}

// The backend's chooser stands for the desktop's dialog: the person picks the monitor there, or
// declines, which ends the start as the person's own cancel, with no failure reported.
TEST_F(PortalCaptureTest, TheMonitorPickedInTheDialogIsShared) {
    WaylandPortalSession::Options options;
    options.chooser = "echo HEADLESS-1";
    startDesktop(options);
    ASSERT_EQ(startShowing("#0000ff"), "");
    EXPECT_TRUE(waitForPicture(showing(blue, 640, 480))) << units.size() << " units";
    EXPECT_TRUE(failures.empty()) << failureText();
}

TEST_F(PortalCaptureTest, DecliningTheDialogIsTheUsersCancel) {
    WaylandPortalSession::Options options;
    options.chooser = "true";
    startDesktop(options);
    ASSERT_EQ(loop.await([this] { return controller->chooseDisplay(nullptr); })->errorText(), "");
    auto outcome = loop.await([this] { return controller->start(nullptr); });
    ASSERT_TRUE(outcome->error) << "the start went on without a monitor";
    try {
        std::rethrow_exception(outcome->error);
    } catch (const std::system_error& e) {
        EXPECT_TRUE(isUserCancellation(e.code())) << e.code().message();
    }
    EXPECT_FALSE(controller->isCapturing());
    EXPECT_TRUE(failures.empty()) << failureText();
    std::lock_guard lock(tokens.mutex);
    EXPECT_FALSE(tokens.token.has_value()) << "nothing to restore after a decline";
}

TEST_F(PortalCaptureTest, TheRestoreTokenIsStoredAndReused) {
    startDesktop();
    ASSERT_EQ(startShowing("#ff0000"), "");
    ASSERT_TRUE(waitForPicture(showing(red, 640, 480)));
    loop.await([this] { return controller->stop(); });
    std::optional<std::string> first;
    {
        std::lock_guard lock(tokens.mutex);
        ASSERT_EQ(tokens.saved.size(), 1u);
        first = tokens.token;
    }
    ASSERT_TRUE(first.has_value()) << "the portal gave no restore token";

    ASSERT_EQ(startShowing("#0000ff"), "");
    EXPECT_TRUE(waitForPicture(showing(blue, 640, 480)));
    std::lock_guard lock(tokens.mutex);
    ASSERT_EQ(tokens.loaded.size(), 2u);
    EXPECT_EQ(tokens.loaded[1], first);
    // A token restores once: the portal handed a new one for the next session.
    ASSERT_EQ(tokens.saved.size(), 2u);
    EXPECT_TRUE(tokens.token.has_value());
}

// An X client of the rig's Xwayland: its display's name, learnt from a program sway runs (its
// $DISPLAY, and the same program lets this process's user in: Xwayland takes only the
// compositor's user, as a host runs on its own desktop), and one ordinary window that sway manages (tiled over the
// whole output), painted `rgb` and noting the pointer's moves and button presses it receives.
class XwaylandClient {
public:
    explicit XwaylandClient(const WaylandPortalSession& desktop) {
        const std::string file = desktop.directory() + "/display";
        { std::ofstream(file).flush(); }
        ::chmod(file.c_str(), 0666);
        desktop.exec("xhost +si:localuser:$(id -un " + std::to_string(::geteuid()) + ") && echo \"$DISPLAY\" > " +
                     file);
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (display_.empty() && std::chrono::steady_clock::now() < deadline) {
            std::ifstream in(file);
            std::getline(in, display_);
            if (display_.empty()) std::this_thread::sleep_for(10ms);
        }
        if (display_.empty()) return;
        connection_ = xcb_connect(display_.c_str(), nullptr);
        if (xcb_connection_has_error(connection_)) {
            xcb_disconnect(connection_);
            connection_ = nullptr;
        }
    }
    ~XwaylandClient() {
        if (connection_) xcb_disconnect(connection_);
    }
    XwaylandClient(const XwaylandClient&) = delete;
    XwaylandClient& operator=(const XwaylandClient&) = delete;

    bool connected() const { return connection_ != nullptr; }
    const std::string& display() const { return display_; }

    void showWindow(std::uint32_t rgb) {
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        window_ = xcb_generate_id(connection_);
        const std::uint32_t values[] = {rgb, XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_POINTER_MOTION};
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 320, 240, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK,
                          values);
        xcb_map_window(connection_, window_);
        xcb_flush(connection_);
    }

    // Waits up to `timeout` for a button press or a motion (`type`) on the window; its place in
    // the window.
    std::optional<std::pair<int, int>> waitFor(std::uint8_t type, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
                std::optional<std::pair<int, int>> at;
                // A button press and a motion event have the same layout.
                if ((event->response_type & 0x7f) == type) {
                    const auto* press = reinterpret_cast<const xcb_button_press_event_t*>(event);
                    at = std::pair<int, int>{press->event_x, press->event_y};
                }
                std::free(event);
                if (at) return at;
            }
            std::this_thread::sleep_for(5ms);
        }
        return std::nullopt;
    }

private:
    std::string display_;
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t window_ = 0;
};

// A pointer of the compositor's own: the headless backend has no input device, so wayvnc (a
// VNC server of the desktop, run by the compositor) makes one with the virtual-pointer protocol
// and moves and clicks it for a VNC client, this one, on a UNIX socket (RFB 3.8, no security).
class VncPointer {
public:
    explicit VncPointer(const WaylandPortalSession& desktop) {
        const std::string path = desktop.runtimeDirectory() + "/vnc";
        log_ = path + ".log";
        desktop.exec("wayvnc --unix-socket " + path + " > " + path + ".log 2>&1");
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
            if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && handshake()) return;
            ::close(fd_);
            fd_ = -1;
            std::this_thread::sleep_for(20ms);
        }
    }
    ~VncPointer() {
        if (fd_ >= 0) ::close(fd_);
    }
    VncPointer(const VncPointer&) = delete;
    VncPointer& operator=(const VncPointer&) = delete;

    bool connected() const { return fd_ >= 0; }
    std::string log() const {
        std::ifstream in(log_);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    // The pointer at (x, y) of the output with `buttons` (bit 0: the left one) held.
    void send(int x, int y, std::uint8_t buttons) {
        const std::uint8_t event[] = {5,
                                      buttons,
                                      static_cast<std::uint8_t>(x >> 8),
                                      static_cast<std::uint8_t>(x),
                                      static_cast<std::uint8_t>(y >> 8),
                                      static_cast<std::uint8_t>(y)};
        (void)!::write(fd_, event, sizeof event);
    }

private:
    bool readAll(void* data, std::size_t size) {
        auto* bytes = static_cast<std::uint8_t*>(data);
        for (std::size_t got = 0; got < size;) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0) return false;
            const ssize_t n = ::read(fd_, bytes + got, size - got);
            if (n <= 0) return false;
            got += static_cast<std::size_t>(n);
        }
        return true;
    }
    bool handshake() {
        char version[12];
        if (!readAll(version, sizeof version) || std::string(version, 4) != "RFB ") return false;
        if (::write(fd_, "RFB 003.008\n", 12) != 12) return false;
        std::uint8_t count = 0;
        if (!readAll(&count, 1) || count == 0) return false;
        std::vector<std::uint8_t> types(count);
        if (!readAll(types.data(), count) || std::find(types.begin(), types.end(), 1) == types.end()) return false;
        const std::uint8_t none = 1, shared = 1;
        std::uint8_t result[4];
        if (::write(fd_, &none, 1) != 1 || !readAll(result, 4) || result[3] != 0) return false;
        std::uint8_t init[24];
        if (::write(fd_, &shared, 1) != 1 || !readAll(init, sizeof init)) return false;
        std::vector<char> name((std::size_t{init[20]} << 24) | (init[21] << 16) | (init[22] << 8) | init[23]);
        return readAll(name.data(), name.size());
    }

    int fd_ = -1;
    std::string log_;
};

// Where the overlay draws the ring's right-hand point for a place (fractions of a 640x480 output).
std::pair<int, int> ringAt(double x, double y) {
    return {static_cast<int>(std::lround(x * 639)) + 11, static_cast<int>(std::lround(y * 479))};
}

// The ring's yellow over a green window: only the ring has much red.
bool ringShown(const test::DecodedPicture& p, double x, double y) {
    const auto [rx, ry] = ringAt(x, y);
    return p.pixel(rx, ry).red > 140 && test::near(p.average(rx - 11, ry, 2), green, 24);
}

// The helper's pointer on a Wayland desktop: XcbPointerOverlay through the compositor's
// Xwayland, as the host runs it there, over another window sway manages. The cast picture
// shows the ring at the helper's place above that window (and moves with it), and a click
// of the compositor's own pointer at the ring's place reaches the window below.
TEST_F(PortalCaptureTest, TheHelpersPointerShowsThroughXwaylandAndTakesNoInput) {
    WaylandPortalSession::Options options;
    options.xwayland = true;
    options.colour = "#0000ff";
    startDesktop(options);
    XwaylandClient client(*desktop);
    ASSERT_TRUE(client.connected()) << "no Xwayland at \"" << client.display() << "\"";
    client.showWindow(0x00ff00);
    ASSERT_EQ(start(), "");
    ASSERT_TRUE(waitForPicture(showing(green, 640, 480))) << "the window never covered the output";

    auto overlay = XcbPointerOverlay::connect(client.display());
    ASSERT_TRUE(overlay);
    // sway's window manager owns the compositing selection: the overlay draws with transparency.
    EXPECT_TRUE(overlay->composited());
    PointerScene scene;
    const auto point = [&](double x, double y) {
        const auto now = PointerScene::Clock::now();
        scene.apply(wire::HelperPointer{wire::PointerPoint{x, y}}, now);
        overlay->show(PortalScreenCapture::chosenDisplayID, scene, now);
    };
    point(0.25, 0.5);
    std::optional<test::DecodedPicture> last;
    EXPECT_TRUE(waitForPicture([&](const test::DecodedPicture& p) {
        last = p;
        return ringShown(p, 0.25, 0.5);
    })) << "no ring at 0.25, 0.5; there: "
        << (last ? test::describe(last->pixel(ringAt(0.25, 0.5).first, 240)) : "");
    point(0.75, 0.25);
    EXPECT_TRUE(waitForPicture([&](const test::DecodedPicture& p) {
        return ringShown(p, 0.75, 0.25) && test::near(p.average(ringAt(0.25, 0.5).first, 240, 1), green, 24);
    })) << "the ring did not move to 0.75, 0.25";

    // A click of the compositor's pointer on the ring: the window below gets the press.
    const auto [cx, cy] = ringAt(0.75, 0.25);
    VncPointer vnc(*desktop);
    ASSERT_TRUE(vnc.connected()) << "wayvnc did not answer: " << vnc.log();
    // wayvnc's first click of a new pointer was seen to land as far past the place as the place
    // is from where the pointer started: one click first, wherever it lands. Then the pointer
    // comes to the place through its neighbour (wayvnc sends no move to where it believes the
    // pointer is) until the window below sees it there.
    vnc.send(cx, cy, 0);
    vnc.send(cx, cy, 1);
    vnc.send(cx, cy, 0);
    ASSERT_TRUE(client.waitFor(XCB_BUTTON_PRESS, 5s)) << "the first click did not reach the window below";
    bool there = false;
    for (int tries = 0; tries < 25 && !there; ++tries) {
        vnc.send(cx + 1 - tries % 2 * 2, cy, 0);
        vnc.send(cx, cy, 0);
        there = client.waitFor(XCB_MOTION_NOTIFY, 200ms) == std::pair{cx, cy};
    }
    ASSERT_TRUE(there) << "the window below never saw the compositor's pointer at the ring's place";
    vnc.send(cx, cy, 1);
    vnc.send(cx, cy, 0);
    const auto press = client.waitFor(XCB_BUTTON_PRESS, 5s);
    ASSERT_TRUE(press) << "the click at the ring's place did not reach the window below";
    EXPECT_NEAR(press->first, cx, 1);
    EXPECT_NEAR(press->second, cy, 1);

    overlay->hide();
    EXPECT_TRUE(waitForPicture(showing(green, 640, 480))) << "the ring stayed after hide()";
    EXPECT_TRUE(failures.empty()) << failureText();
}

}  // namespace
}  // namespace vantorel
