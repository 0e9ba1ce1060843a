#pragma once
// Construction settings of a HostConnection beyond the server address.

#include "core/connection/ConnectionTimings.h"
#include "core/net/NetLimits.h"

#include <optional>
#include <string>

namespace vantorel {

struct ConnectionOptions {
    ConnectionTimings timings;
    NetLimits limits;
    /// Declares the pointer extension ("pointer" in the control channel's auth): the
    /// helper's pointer and ink arrive as HostEvent::Pointer. Only a host that draws
    /// them (it has an overlay) sets it.
    bool pointer = false;
    /// Declares the remote-control extension ("control" in the control channel's auth): the
    /// helper's requests, input and the server's ends of a grant arrive as HostEvent::Control,
    /// and every "state" carries the grant (HostConnection::setControl). Only a host that can
    /// ask its person and inject input sets it.
    bool control = false;
    /// Tests only: a CA certificate (PEM) trusted besides the system store, for a test
    /// server's certificate made at test time. Production code leaves it empty.
    std::optional<std::string> extraTrustedCaPem;
    /// Asks the server for "linkReport" messages and follows them with the video's rate.
    /// Off: the host behaves as one that does not know the extension (fixed rate).
    bool linkReports = true;
    /// Declares "opusAudio" in the control channel's "auth", so that snapshots say whether
    /// the helper decodes Opus sound (SessionSnapshot::helperOpusAudio). False: as a host
    /// that sends only PCM (tests).
    bool opusAudio = true;
};

}  // namespace vantorel
