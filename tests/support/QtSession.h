// One QApplication for the whole test program, on the xcb platform of a private Xvfb managed by
// openbox (focus, activation and the clipboard behave as on a desktop; see QtDesktop). The
// session starts before the first test and ends after the last; TZ is UTC, so local times are
// predictable. Link the object library vantorel_test_qt_session: it registers itself.
#pragma once

#include "tests/support/WindowWait.h"

#include <gtest/gtest.h>

class QWidget;

namespace vantorel::test {

/// Shows `window`, asks for activation once it is on screen (again every second) and waits until
/// the window manager made it the active window. Fails when it did not within windowWaitMs, with
/// what the X server and the window manager say about the window.
::testing::AssertionResult showActive(QWidget& window);

/// Waits until `window` is exposed (on screen). Fails after windowWaitMs, with what the X server
/// and the window manager say about the window.
::testing::AssertionResult exposed(QWidget& window);

}  // namespace vantorel::test
