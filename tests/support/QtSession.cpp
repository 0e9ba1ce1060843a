#include "tests/support/QtSession.h"

#include "tests/support/QtDesktop.h"

#include <QApplication>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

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
    window.raise();
    window.activateWindow();
    return QTest::qWaitForWindowActive(&window, windowWaitMs);
}

}  // namespace vantorel::test
