/*
 * Sets up the process once for all tests: time zone, private runtime directory, display and
 * finally the QApplication. The environment variables have to be in place before the application
 * is constructed, because Qt picks its platform and display then. Teardown runs in the opposite
 * order.
 */
#include "tests/ui/conversation/QtSession.h"

#include "tests/support/OpenboxSession.h"

#include <QApplication>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/stat.h>

namespace vantorel::test {

namespace {

class QtSession : public ::testing::Environment {
public:
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        // A writable array, because mkdtemp puts the generated name into it.
        char pattern[] = "/tmp/vantorel-ui-conversation-XXXXXX";
        if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
        runtimeDirectory_ = pattern;
        ::chmod(pattern, 0700);
        ::setenv("XDG_RUNTIME_DIR", pattern, 1);
        // No session bus: otherwise Qt's input-method support looks for one through libdbus when a
        // window takes the focus, and libdbus keeps a buffer that the leak checker reports.
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);

        session_ = std::make_unique<OpenboxSession>();
        ::setenv("DISPLAY", session_->displayName().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        application_ = std::make_unique<QApplication>(argc_, argv_);
    }

    void TearDown() override {
        // The application goes first, while the display it is connected to still exists.
        application_.reset();
        session_.reset();
        // With an error code, a failed clean-up doesn't throw.
        std::error_code ignored;
        std::filesystem::remove_all(runtimeDirectory_, ignored);
    }

private:
    // QApplication keeps a reference to argc and uses argv for as long as it lives, so both are
    // members.
    int argc_ = 1;
    char name_[32] = "ui_conversation_tests";
    char* argv_[2] = {name_, nullptr};
    std::filesystem::path runtimeDirectory_;
    std::unique_ptr<OpenboxSession> session_;
    std::unique_ptr<QApplication> application_;
};

// Registers before main runs; googletest takes ownership and deletes the object.
[[maybe_unused]] const auto* const registered = ::testing::AddGlobalTestEnvironment(new QtSession);

}  // namespace

bool showActive(QWidget& window) {
    window.show();
    window.raise();
    window.activateWindow();
    return QTest::qWaitForWindowActive(&window, 5000);
}

}  // namespace vantorel::test
