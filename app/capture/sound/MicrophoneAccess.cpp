/*
 * Grants access inline: the callback runs before requestAccess() returns.
 */
#include "app/capture/sound/MicrophoneAccess.h"

namespace vantorel {

void GrantedMicrophoneAccess::requestAccess(std::function<void(bool granted)> answer) { answer(true); }

}  // namespace vantorel
