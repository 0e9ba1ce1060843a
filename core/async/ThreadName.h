// Names the calling thread after the queue it serves, so that tools like top -H show it.
#pragma once

#include <string_view>

namespace vantorel {

// Linux keeps 15 characters of a thread name. Queue labels share a long prefix
// ("app.vantorel.capture.…"), so the distinguishing tail is kept: "capture.samples".
void setCurrentThreadName(std::string_view queueLabel);

}  // namespace vantorel
