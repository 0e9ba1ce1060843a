// Whether the host lets the application record the microphone. PulseAudio has
// no such permission, so GrantedMicrophoneAccess always answers yes; a desktop
// portal check (Flatpak/Wayland) would implement this interface.
// FakeMicrophoneAccess answers as a test wants.
#pragma once

#include <functional>

namespace vantorel {

class MicrophoneAccess {
public:
    virtual ~MicrophoneAccess() = default;
    // Asks for access (the system may ask the user); `answer` runs exactly once,
    // on any thread, possibly before requestAccess returns.
    virtual void requestAccess(std::function<void(bool granted)> answer) = 0;
};

class GrantedMicrophoneAccess final : public MicrophoneAccess {
public:
    void requestAccess(std::function<void(bool granted)> answer) override;
};

}  // namespace vantorel
