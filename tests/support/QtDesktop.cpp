#include "tests/support/QtDesktop.h"

#include <cstdlib>
#include <stdexcept>

namespace vantorel::test {

QtDesktop::QtDesktop() {
    char pattern[] = "/tmp/vantorel-qt-XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");  // 0700, as Qt wants
    runtimeDirectory_ = pattern;
    session_ = std::make_unique<OpenboxSession>();
    ::setenv("DISPLAY", session_->displayName().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("XDG_RUNTIME_DIR", pattern, 1);
    // A program that started its own session bus (the accessibility test) says so and keeps it.
    if (!::getenv("VANTOREL_TEST_SESSION_BUS")) ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
}

QtDesktop::~QtDesktop() {
    session_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(runtimeDirectory_, ignored);
}

}  // namespace vantorel::test
