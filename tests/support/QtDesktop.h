// QtDesktop: what a Qt test program needs for a real desktop: a private Xvfb with openbox, a
// private 0700 runtime directory, and the environment pointing Qt at them (the xcb platform, no
// session bus: with one unset Qt's input-method plugin asks libdbus, whose buffer the leak
// checker reports). Create it before the Qt application, destroy it after. One thread.
#pragma once

#include "tests/support/OpenboxSession.h"

#include <filesystem>
#include <memory>

namespace vantorel::test {

class QtDesktop {
public:
    QtDesktop();
    ~QtDesktop();
    QtDesktop(const QtDesktop&) = delete;
    QtDesktop& operator=(const QtDesktop&) = delete;

    OpenboxSession& session() { return *session_; }

private:
    std::filesystem::path runtimeDirectory_;
    std::unique_ptr<OpenboxSession> session_;
};

}  // namespace vantorel::test
