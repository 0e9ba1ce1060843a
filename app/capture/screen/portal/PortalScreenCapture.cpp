/*
 * Answers the content question from constants and the process id, without talking to the portal,
 * and turns each stream request into a PortalScreenStream. The dialog and the PipeWire connection
 * come later, inside that stream.
 */
#include "app/capture/screen/portal/PortalScreenCapture.h"

#include "app/capture/screen/portal/PortalScreenStream.h"

#include <unistd.h>

namespace vantorel {

PortalScreenCapture::PortalScreenCapture(PortalLayers layers, RestoreTokenStore tokens,
                                         SystemSoundRecorderFactory systemSound)
    : layers_(std::move(layers)), tokens_(std::move(tokens)), systemSound_(std::move(systemSound)) {}

void PortalScreenCapture::shareableContent(ContentCompletion completion) {
    ShareableContent content;
    content.displays.push_back({chosenDisplayID, 1920, 1080, chosenDisplayName});
    content.applications.push_back({getpid()});
    completion({}, std::move(content));
}

std::unique_ptr<ScreenStream> PortalScreenCapture::makeStream(const ContentFilter&,
                                                              const StreamConfiguration& configuration,
                                                              std::shared_ptr<StreamStopObserver> delegate) {
    // Layers, token store and sound factory are copied and not moved, so that makeStream can be
    // called again with the members intact.
    return std::make_unique<PortalScreenStream>(layers_, tokens_, configuration, std::move(delegate), systemSound_);
}

}  // namespace vantorel
