#include "tests/support/QtSession.h"

#include "tests/support/QtDesktop.h"

#include <QApplication>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

namespace vantorel::test {

namespace {

class QtSession : public ::testing::Environment {
public:
    static QtSession* current;

    void SetUp() override {
        current = this;
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        desktop_ = std::make_unique<QtDesktop>();
        application_ = std::make_unique<QApplication>(argc_, argv_);
    }

    void TearDown() override {
        application_.reset();
        desktop_.reset();
        current = nullptr;
    }

    std::string desktopReport() { return desktop_ ? desktop_->session().report() : "no desktop"; }

private:
    int argc_ = 1;
    char name_[32] = "vantorel_ui_tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QtDesktop> desktop_;
    std::unique_ptr<QApplication> application_;
};

QtSession* QtSession::current = nullptr;

[[maybe_unused]] const auto* const registered = ::testing::AddGlobalTestEnvironment(new QtSession);

// What Qt, the X server and the window manager say about `window`: whether it is mapped, who
// its parent is (openbox reparents what it manages into a frame), its WM_STATE, and whether
// openbox still runs and what it printed.
std::string windowReport(QWidget& window) {
    std::string text = std::string("Qt: visible ") + (window.isVisible() ? "yes" : "no") + ", exposed " +
                       (window.windowHandle() && window.windowHandle()->isExposed() ? "yes" : "no");
    const auto id = static_cast<xcb_window_t>(window.winId());
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        text += "; the X server refuses a connection";
    } else {
        auto* attributes = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, id), nullptr);
        auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, id), nullptr);
        const char name[] = "WM_STATE";
        auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof name - 1, name), nullptr);
        xcb_get_property_reply_t* state = nullptr;
        if (atom && atom->atom != XCB_ATOM_NONE)
            state = xcb_get_property_reply(c, xcb_get_property(c, 0, id, atom->atom, atom->atom, 0, 2), nullptr);
        static const char* const mapStates[] = {"unmapped", "unviewable", "viewable"};
        text += "; X: window " + std::to_string(id);
        text += attributes && attributes->map_state <= 2 ? std::string(" ") + mapStates[attributes->map_state]
                                                         : std::string(" unknown");
        if (tree) text += tree->parent == tree->root ? ", a child of the root" : ", reparented";
        if (state && xcb_get_property_value_length(state) >= 4)
            text += ", WM_STATE " + std::to_string(*static_cast<const std::uint32_t*>(xcb_get_property_value(state)));
        else
            text += ", no WM_STATE";
        free(state);
        free(atom);
        free(tree);
        free(attributes);
    }
    xcb_disconnect(c);
    text += "; " + (QtSession::current ? QtSession::current->desktopReport() : std::string("no desktop"));
    return text;
}

}  // namespace

::testing::AssertionResult exposed(QWidget& window) {
    if (QTest::qWaitForWindowExposed(&window, windowWaitMs)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "not exposed in " << windowWaitMs << " ms; " << windowReport(window);
}

::testing::AssertionResult showActive(QWidget& window) {
    window.show();
    // The window manager ignores a request to activate a window it does not manage yet, which
    // on a busy machine the window may not be right after show(): ask once it is on screen, and
    // ask again while it is not active.
    if (auto shown = exposed(window); !shown) return shown;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(windowWaitMs);
    do {
        window.raise();
        window.activateWindow();
        if (QTest::qWaitForWindowActive(&window, 1000)) return ::testing::AssertionSuccess();
    } while (std::chrono::steady_clock::now() < deadline);
    return ::testing::AssertionFailure() << "not active in " << windowWaitMs << " ms; " << windowReport(window);
}

}  // namespace vantorel::test
