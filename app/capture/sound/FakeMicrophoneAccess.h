// A MicrophoneAccess for tests: answers with `granted` at once, or, with
// `hold`, keeps the question until the test calls answer(). Single-threaded.
#pragma once

#include "app/capture/sound/MicrophoneAccess.h"

#include <functional>

namespace vantorel {

class FakeMicrophoneAccess final : public MicrophoneAccess {
public:
    bool granted = true;
    bool hold = false;
    int requests = 0;

    void requestAccess(std::function<void(bool granted)> answer) override;
    // Answers a held question with `granted`; false when none is held.
    bool answer();

private:
    std::function<void(bool)> pending_;
};

}  // namespace vantorel
