/*
 * Answers a microphone request with yes immediately, before requestAccess returns.
 */
#include "app/capture/audio/MicrophoneAccess.h"

namespace vantorel {

void GrantedMicrophoneAccess::requestAccess(std::function<void(bool granted)> answer) { answer(true); }

}  // namespace vantorel
