/*
 * Lists the monitors of an X screen and makes the streams that grab them. A content query uses a
 * connection local to the call and shares nothing with the streams, which get the display name and
 * connect for themselves.
 */
#include "app/capture/screen/x11/X11ScreenCapture.h"

#include "app/capture/screen/StreamError.h"
#include "app/capture/screen/x11/X11ScreenStream.h"
#include "app/capture/screen/x11/X11Support.h"

#include <unistd.h>

namespace vantorel {

X11ScreenCapture::X11ScreenCapture(std::string displayName, SystemSoundRecorderFactory systemSound)
    : displayName_(std::move(displayName)), systemSound_(std::move(systemSound)) {}

void X11ScreenCapture::shareableContent(ContentCompletion completion) {
    int screenNumber = 0;
    x11::Connection connection = x11::connect(displayName_, &screenNumber);
    // Each early return calls the completion with its own error and empty content, so the caller
    // gets exactly one answer on every path.
    if (!connection) return completion(make_error_code(StreamError::connectionFailed), {});
    xcb_screen_t* screen = x11::screenOf(connection.get(), screenNumber);
    if (!screen) return completion(make_error_code(StreamError::connectionFailed), {});
    if (!x11::hasMonitorSupport(connection.get()))
        return completion(make_error_code(StreamError::extensionMissing), {});
    auto monitors = x11::listMonitors(connection.get(), screen->root);
    // The extension was found just above, so a missing list is taken as a connection that broke in
    // between.
    if (!monitors) return completion(make_error_code(StreamError::connectionLost), {});

    ShareableContent content;
    for (const x11::Monitor& monitor : *monitors) content.displays.push_back(monitor.info);
    content.applications.push_back({getpid()});
    completion({}, std::move(content));
}

std::unique_ptr<ScreenStream> X11ScreenCapture::makeStream(const ContentFilter& filter,
                                                           const StreamConfiguration& configuration,
                                                           std::shared_ptr<StreamStopObserver> delegate) {
    // Name and sound factory are copied, which leaves this object able to make further streams.
    return std::make_unique<X11ScreenStream>(displayName_, filter, configuration, std::move(delegate), systemSound_);
}

}  // namespace vantorel
