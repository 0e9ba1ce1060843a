#pragma once
// Every time constant of HostConnection in one place. The defaults are the production
// values; tests scale them down (scaled()) so that failure paths run in milliseconds.

#include <chrono>

namespace vantorel {

struct ConnectionTimings {
    using Duration = std::chrono::milliseconds;

    Duration retryDelay{2'000};          // pause before reconnecting the control channel
    Duration heartbeatInterval{10'000};  // pause between pings on each channel
    Duration pingWatchdog{5'000};        // a pong must arrive within it
    Duration sendWatchdog{5'000};        // every JSON send
    Duration authReplyWatchdog{10'000};  // the reply to "auth"
    Duration endWindow{2'000};           // wait for the server to confirm "end"
    Duration minEndReadWatchdog{10};     // lower bound of the remaining end window
    Duration requestTimeout{60'000};     // the session-creation request
    // An idle media sender is woken by each queued payload at once; without one it
    // re-checks the connection state this often.
    Duration mediaIdleRecheck{1'000};
    Duration videoSendWatchdog{2'000};
    Duration audioSendWatchdog{500};
    Duration sharingConfirmTimeout{5'000};  // the snapshot confirming a "state"
    Duration videoReopenFirst{250};         // first back-off before reopening a failed video channel
    Duration videoReopenMax{2'000};

    /// Every duration multiplied by `factor` (at least 1 ms each).
    ConnectionTimings scaled(double factor) const;
};

}  // namespace vantorel
