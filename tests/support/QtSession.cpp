#include "tests/support/QtSession.h"

#include "tests/support/QtDesktop.h"

#include <QApplication>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>

namespace vantorel::test {

namespace {

class QtSession : public ::testing::Environment {
public:
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        desktop_ = std::make_unique<QtDesktop>();
        application_ = std::make_unique<QApplication>(argc_, argv_);
    }

    void TearDown() override {
        application_.reset();
        desktop_.reset();
    }

private:
    int argc_ = 1;
    char name_[32] = "vantorel_ui_tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QtDesktop> desktop_;
    std::unique_ptr<QApplication> application_;
};

[[maybe_unused]] const auto* const registered = ::testing::AddGlobalTestEnvironment(new QtSession);

}  // namespace

bool showActive(QWidget& window) {
    window.show();
    // The window manager ignores a request to activate a window it does not manage yet, which
    // on a busy machine the window may not be right after show(): ask once it is on screen, and
    // ask again while it is not active.
    if (!QTest::qWaitForWindowExposed(&window, windowWaitMs)) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(windowWaitMs);
    do {
        window.raise();
        window.activateWindow();
        if (QTest::qWaitForWindowActive(&window, 1000)) return true;
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

}  // namespace vantorel::test
