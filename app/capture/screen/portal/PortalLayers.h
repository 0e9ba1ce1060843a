// The platform calls under the portal screen stream, with no decisions of their own: the
// ScreenCast conversation with the desktop portal on the session bus (ScreenCastPortal) and
// the PipeWire stream that carries its frames (PipeWireVideo). PortalScreenStream holds the
// logic on top; GDBusScreenCastPortal and PipeWireVideoStream are the real layers, and
// FakePortalLayers stands in for both in tests.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

namespace vantorel {

// The outcome of one portal request (org.freedesktop.portal.Request's Response codes, and
// `interrupted` when interrupt() ended the wait first).
enum class PortalResponse : std::uint32_t {
    success = 0,
    cancelled = 1,  // the person dismissed the dialog
    failed = 2,     // the portal ended the request otherwise (or the call itself failed)
    interrupted = 3,
};

// ScreenCast's cursor modes (AvailableCursorModes is a bit set of them).
inline constexpr std::uint32_t cursorHidden = 1;
inline constexpr std::uint32_t cursorEmbedded = 2;
inline constexpr std::uint32_t cursorMetadata = 4;

struct ScreenCastSelection {
    std::uint32_t cursorMode = cursorEmbedded;
    // Version 4 and later: ask the portal to remember the choice (persist_mode 2) and hand it
    // the token of an earlier choice.
    bool persist = false;
    std::optional<std::string> restoreToken;
};

struct ScreenCastStarted {
    PortalResponse response = PortalResponse::failed;
    // The first stream's PipeWire node, and its size when the portal tells it.
    std::optional<std::uint32_t> node;
    int width = 0;
    int height = 0;
    std::optional<std::string> restoreToken;
};

// One ScreenCast session with the portal. Every call but interrupt() is made from one thread
// (the stream's portal thread) and blocks it until the portal answers; interrupt() may be
// called from any thread and makes the waiting call (and every later one) return
// `interrupted` / an error at once.
class ScreenCastPortal {
public:
    struct Events {
        // The portal closed the session (org.freedesktop.portal.Session::Closed).
        std::function<void()> sessionClosed;
        // The portal left the bus.
        std::function<void()> portalGone;
    };

    virtual ~ScreenCastPortal() = default;
    // Opens the session bus and reads the ScreenCast interface (version, cursor modes).
    // StreamError::portalUnavailable when there is no bus or no portal with ScreenCast.
    virtual std::error_code connect(Events events) = 0;
    virtual std::uint32_t version() const = 0;
    virtual std::uint32_t availableCursorModes() const = 0;

    virtual PortalResponse createSession() = 0;
    virtual PortalResponse selectSources(const ScreenCastSelection& selection) = 0;
    virtual ScreenCastStarted start() = 0;
    // The PipeWire connection of the started session, as a file descriptor the caller owns;
    // -1 when the portal refused it.
    virtual int openPipeWireRemote() = 0;
    // Delivers the session's events on the calling thread until interrupt().
    virtual void run() = 0;
    // Closes the session, if one was created (Session.Close; a gone portal is not an error).
    virtual void closeSession() = 0;
    virtual void interrupt() = 0;
};

// One frame as PipeWire handed it over: 32-bit B,G,R,X (or A) pixels, valid only during the
// call.
struct VideoFrameView {
    const std::uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;
    std::size_t size = 0;
    // The producer marked the buffer as not holding a valid picture.
    bool corrupted = false;
};

enum class PipeWireState { unconnected, connecting, paused, streaming, error };

// A PipeWire video stream from one node over the portal's connection. Its events run on
// PipeWire's own thread (named `capture.samples`), one at a time.
class PipeWireVideo {
public:
    struct Events {
        std::function<void(int width, int height)> format;
        std::function<void(const VideoFrameView& frame)> frame;
        std::function<void(PipeWireState state, const std::string& error)> state;
        // The node left the PipeWire graph.
        std::function<void()> nodeRemoved;
        // The connection to the PipeWire daemon failed.
        std::function<void(const std::string& message)> connectionError;
    };

    virtual ~PipeWireVideo() = default;
    // Takes `fd` (closed on failure too) and connects a stream of BGRx/BGRA frames in shared
    // memory to `node`. StreamError::pipewireUnavailable when the connection fails.
    virtual std::error_code start(int fd, std::uint32_t node, Events events) = 0;
    // Stops the stream and joins PipeWire's thread: no event runs after it returns.
    virtual void stop() = 0;
    // Whether a PipeWire daemon accepts connections on the session's socket.
    virtual bool daemonAnswers() = 0;
};

struct PortalLayers {
    std::function<std::unique_ptr<ScreenCastPortal>()> portal;
    std::function<std::unique_ptr<PipeWireVideo>()> video;
    // The real layers: the session bus through GDBus, libpipewire-0.3.
    static PortalLayers system();
};

// Where the portal's restore token lives between sessions (per session server); empty
// functions keep nothing. Called on the stream's portal thread.
struct RestoreTokenStore {
    std::function<std::optional<std::string>()> load;
    std::function<void(const std::optional<std::string>& token)> save;
};

}  // namespace vantorel
