/*
 * Fills the portal layers with makers for the GDBus portal and the PipeWire stream; each call of a
 * maker returns a new object that its caller owns.
 */
#include "app/capture/screen/portal/GDBusScreenCastPortal.h"
#include "app/capture/screen/portal/PipeWireVideoStream.h"
#include "app/capture/screen/portal/PortalLayers.h"

namespace vantorel {

PortalLayers PortalLayers::system() {
    PortalLayers layers;
    layers.portal = [] { return std::make_unique<GDBusScreenCastPortal>(); };
    layers.video = [] { return std::make_unique<PipeWireVideoStream>(); };
    return layers;
}

}  // namespace vantorel
