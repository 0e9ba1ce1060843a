// Sound sources that record nothing, for a host that allows only one of its two sources. The
// model states one wish for sound (both sources or none); the composition root puts one of
// these in place of the source the host left out, so that source's device is never opened
// while the other is shared.
#pragma once

#include "app/capture/sound/MicrophoneSource.h"
#include "app/capture/sound/SystemSoundRecorder.h"

namespace vantorel {

// Makes microphone sources whose start() opens nothing and delivers no buffer.
MicrophoneSourceFactory silentMicrophone();
// Makes system-sound recorders whose start() opens nothing and delivers no sample.
SystemSoundRecorderFactory silentSystemSound();

}  // namespace vantorel
