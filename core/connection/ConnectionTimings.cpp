/*
 * Derives a proportionally faster or slower set of timings from an existing one.
 */
#include "core/connection/ConnectionTimings.h"

#include <algorithm>

namespace vantorel {

ConnectionTimings ConnectionTimings::scaled(double factor) const {
    auto scale = [factor](Duration d) {
        // The cast truncates: at factor 0.01, 250 ms becomes 2 ms, and 10 ms would become 0 but is
        // raised to 1.
        return std::max(Duration(1), Duration(static_cast<Duration::rep>(static_cast<double>(d.count()) * factor)));
    };
    ConnectionTimings t = *this;
    for (Duration* d :
         {&t.retryDelay, &t.heartbeatInterval, &t.pingWatchdog, &t.sendWatchdog, &t.authReplyWatchdog, &t.endWindow,
          &t.minEndReadWatchdog, &t.requestTimeout, &t.mediaIdleRecheck, &t.videoSendWatchdog, &t.audioSendWatchdog,
          &t.sharingConfirmTimeout, &t.videoReopenFirst, &t.videoReopenMax}) {
        *d = scale(*d);
    }
    return t;
}

}  // namespace vantorel
