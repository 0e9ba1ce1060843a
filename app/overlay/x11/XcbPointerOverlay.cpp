/*
 * Draws the scene straight into a shaped X window the size of the monitor. connect picks the
 * visual once, opaque or 32-bit with alpha; the first show then creates the window with its
 * graphics contexts and a one-bit mask. An update draws the scene twice through drawScene, first
 * into the mask, which becomes the window's bounding shape, then in colour into the window. hide
 * unmaps the window but keeps it for the next show; a different monitor area replaces it.
 */
#include "app/overlay/x11/XcbPointerOverlay.h"

#include "app/capture/screen/x11/X11Support.h"

#include <xcb/randr.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

namespace vantorel {

namespace {

// The page's colours: a light yellow core on a dark edge, readable on light and dark content.
constexpr std::uint32_t coreRgb = 0xffd600;
constexpr std::uint32_t edgeRgb = 0x101010;
constexpr std::uint16_t coreWidth = 4;
// Wider than the core by 3 pixels, which leaves 1.5 pixels of dark edge on both sides; the ring's
// widths below differ by 3 as well.
constexpr std::uint16_t edgeWidth = 7;
constexpr int ringRadius = 11;
constexpr std::uint16_t ringCoreWidth = 2;
constexpr std::uint16_t ringEdgeWidth = 5;

// A rectangle in the root window's pixels. show compares two of them to decide whether the present
// window can stay.
struct Area {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const Area&) const = default;
};

}  // namespace

// The X connection and what lives on the server through it. The colormap belongs to the whole
// connection and outlasts a window; the window, its mask and the two graphics contexts are created
// and freed as a group.
struct XcbPointerOverlay::Impl {
    x11::Connection connection;
    xcb_screen_t* screen = nullptr;
    bool composited = false;
    xcb_visualid_t visual = 0;
    std::uint8_t depth = 0;
    xcb_colormap_t colormap = 0;

    // 0 means that none of the group exists, whatever ids gc, mask and maskGc still hold.
    xcb_window_t window = 0;
    xcb_gcontext_t gc = 0;
    xcb_pixmap_t mask = 0;
    xcb_gcontext_t maskGc = 0;
    Area area;
    bool mapped = false;
    // The display the window was last placed for; show looks the area up again when another one is
    // asked for.
    std::optional<std::uint32_t> displayID;
    std::vector<xcb_point_t> points;  // reused from update to update

    xcb_connection_t* c() const { return connection.get(); }

    // xcb queues events, and the errors of unchecked requests, until they are read. Nothing here
    // acts on them, but left unread they would pile up; the caller owns each one and frees it.
    void drain() {
        while (xcb_generic_event_t* event = xcb_poll_for_event(c())) std::free(event);
    }

    // The pixel of an RGB colour at `opacity` in the window's visual (premultiplied with alpha).
    std::uint32_t pixel(std::uint32_t rgb, double opacity) const {
        // Opacity is ignored here, so a fading stroke keeps its full colour until drawScene skips
        // it at opacity 0.
        if (!composited) return rgb;
        const auto a = static_cast<std::uint32_t>(std::lround(std::clamp(opacity, 0.0, 1.0) * 255));
        // Example: 0xffd600 at opacity 0.5 gives a = 128, red 255 * 128 / 255 = 128, green 214 *
        // 128 / 255 = 107 and blue 0, so the pixel is 0x80806b00.
        auto channel = [&](int shift) { return (((rgb >> shift) & 0xff) * a / 255) << shift; };
        return (a << 24) | channel(16) | channel(8) | channel(0);
    }

    // The monitor `id`'s area. A display the X server does not know (the portal's monitor, which
    // Xwayland shows under its own names) is the whole screen when that is one monitor, and none
    // when there are several: the overlay does not guess which one the person picked.
    std::optional<Area> monitorArea(std::uint32_t id) const {
        const Area whole{0, 0, screen->width_in_pixels, screen->height_in_pixels};
        auto monitors = x11::listMonitors(c(), screen->root);
        // Without a monitor list the whole screen is the fallback.
        if (!monitors) return whole;
        for (const auto& m : *monitors)
            if (m.info.displayID == id) return Area{m.x, m.y, m.info.width, m.info.height};
        if (monitors->size() <= 1) return whole;
        return std::nullopt;
    }

    // Leaves the colormap, area and displayID alone: createWindow sets a new area and uses the
    // colormap again. Clearing mapped makes show map the next window.
    void destroyWindow() {
        if (!window) return;
        xcb_free_gc(c(), gc);
        xcb_free_gc(c(), maskGc);
        xcb_free_pixmap(c(), mask);
        xcb_destroy_window(c(), window);
        window = 0;
        mapped = false;
    }

    // Replaces the window instead of resizing it, because the mask pixmap has a fixed size that
    // must match. The new window is left unmapped; show maps it once it has a shape.
    void createWindow(const Area& a) {
        destroyWindow();
        area = a;
        window = xcb_generate_id(c());
        // Border pixel and colormap are given explicitly because a 32-bit window under a root of
        // another depth would otherwise inherit values that do not fit it, and the server would
        // refuse it with a match error.
        const std::uint32_t values[] = {0, 0, 1, 0, colormap ? colormap : screen->default_colormap};
        // Back pixel, border pixel, override-redirect, no events, colormap (in the mask's bit order).
        const std::uint32_t mask =
            XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK | XCB_CW_COLORMAP;
        xcb_create_window(c(), depth, window, screen->root, static_cast<std::int16_t>(a.x),
                          static_cast<std::int16_t>(a.y), static_cast<std::uint16_t>(a.width),
                          static_cast<std::uint16_t>(a.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, visual, mask, values);
        // Never takes input: clicks go to the window below.
        xcb_shape_rectangles(c(), XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED, window, 0, 0, 0,
                             nullptr);
        const auto pid = static_cast<std::uint32_t>(getpid());
        xcb_change_property(c(), XCB_PROP_MODE_REPLACE, window, x11::internAtom(c(), "_NET_WM_PID", false),
                            XCB_ATOM_CARDINAL, 32, 1, &pid);
        const std::uint32_t shown = 1;
        xcb_change_property(c(), XCB_PROP_MODE_REPLACE, window, x11::internAtom(c(), x11::shownInCaptureAtom, false),
                            XCB_ATOM_CARDINAL, 32, 1, &shown);
        static constexpr char name[] = "Vantorel helper pointer";
        xcb_change_property(c(), XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, sizeof(name) - 1,
                            name);
        // Two strings, instance and class, each ended by a null byte. The sizeof below therefore
        // keeps the final null, unlike the one for the name above.
        static constexpr char windowClass[] = "vantorel-pointer\0Vantorel";
        xcb_change_property(c(), XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                            sizeof(windowClass), windowClass);

        gc = xcb_generate_id(c());
        // Values go in the order of the mask's bits. Round caps and joins smooth the strokes and
        // turn a single point into a dot.
        const std::uint32_t gcValues[] = {0, 1, XCB_CAP_STYLE_ROUND, XCB_JOIN_STYLE_ROUND, 0};
        const std::uint32_t gcMask =
            XCB_GC_FOREGROUND | XCB_GC_LINE_WIDTH | XCB_GC_CAP_STYLE | XCB_GC_JOIN_STYLE | XCB_GC_GRAPHICS_EXPOSURES;
        xcb_create_gc(c(), gc, window, gcMask, gcValues);
        // The local `mask` holds attribute bits, so the pixmap member needs `this->`.
        this->mask = xcb_generate_id(c());
        // One bit deep, as the shape extension requires of a mask.
        xcb_create_pixmap(c(), 1, this->mask, window, static_cast<std::uint16_t>(a.width),
                          static_cast<std::uint16_t>(a.height));
        // A graphics context works only with drawables of the depth it was created for, so the
        // one-bit mask needs its own.
        maskGc = xcb_generate_id(c());
        xcb_create_gc(c(), maskGc, this->mask, gcMask, gcValues);
    }

    void setLine(xcb_gcontext_t target, std::uint32_t foreground, std::uint16_t width) {
        const std::uint32_t values[] = {foreground, width};
        xcb_change_gc(c(), target, XCB_GC_FOREGROUND | XCB_GC_LINE_WIDTH, values);
    }

    // Maps fractions to pixels inside the window. The factor is width - 1, so that 1.0 lands on
    // the last column: at width 1920, 1.0 gives 1919 and 0.5 gives 960.
    xcb_point_t at(const wire::PointerPoint& p) const {
        return {static_cast<std::int16_t>(std::lround(p.x * (area.width - 1))),
                static_cast<std::int16_t>(std::lround(p.y * (area.height - 1)))};
    }

    // Draws the scene on `target` with `gc`: for the mask every colour is 1.
    void drawScene(xcb_drawable_t target, xcb_gcontext_t with, const PointerScene& scene,
                   PointerScene::Clock::time_point now, bool forMask) {
        for (const auto& stroke : scene.strokes()) {
            const double opacity = PointerScene::opacity(stroke, now);
            // Mask and colour drawing skip the same strokes, so the shape has no part left
            // unpainted for a stroke that is gone.
            if (opacity <= 0 || stroke.points.empty()) continue;
            points.clear();
            for (const auto& p : stroke.points) points.push_back(at(p));
            // A line needs two points; doubling the only one gives a zero-length line that the
            // round caps draw as a dot.
            if (points.size() == 1) points.push_back(points.front());
            // Edge first, then the narrower core on top. The mask needs the edge pass alone, since
            // the core lies within it.
            for (int pass = 0; pass < 2; ++pass) {
                const bool edge = pass == 0;
                if (forMask && !edge) continue;
                setLine(with, forMask ? 1 : pixel(edge ? edgeRgb : coreRgb, opacity), edge ? edgeWidth : coreWidth);
                xcb_poly_line(c(), XCB_COORD_MODE_ORIGIN, target, with, static_cast<std::uint32_t>(points.size()),
                              points.data());
            }
        }
        if (const auto& p = scene.pointer()) {
            const xcb_point_t centre = at(*p);
            // An arc is given by the top left corner of its bounding box and by angles in 1/64
            // degree, so 360 * 64 is the full circle.
            const xcb_arc_t ring{static_cast<std::int16_t>(centre.x - ringRadius),
                                 static_cast<std::int16_t>(centre.y - ringRadius),
                                 2 * ringRadius,
                                 2 * ringRadius,
                                 0,
                                 360 * 64};
            setLine(with, forMask ? 1 : pixel(edgeRgb, 1), ringEdgeWidth);
            xcb_poly_arc(c(), target, with, 1, &ring);
            if (!forMask) {
                setLine(with, pixel(coreRgb, 1), ringCoreWidth);
                xcb_poly_arc(c(), target, with, 1, &ring);
            }
        }
    }

    // Order matters: place the window, set its shape, raise and map it, then paint. The scene is
    // not pruned here; strokes at opacity 0 are just not drawn.
    void show(std::uint32_t id, const PointerScene& scene, PointerScene::Clock::time_point now) {
        drain();
        // An xcb connection does not recover from an error, so later calls end here too.
        if (xcb_connection_has_error(c())) return;
        if (scene.empty()) {
            hide();
            return;
        }
        // While the window exists and the id stays the same, the kept area is used without asking
        // the server again.
        if (!window || displayID != id) {
            const std::optional<Area> a = monitorArea(id);
            // displayID is left as it was, so the next show for this id looks for the monitor
            // again.
            if (!a) {
                hide();
                return;
            }
            displayID = id;
            // Two ids with the same area share the window.
            if (!window || !(*a == area)) createWindow(*a);
        }
        // With transparency the last picture is cleared first, under the old shape: Xwayland hands
        // the compositor the whole window with its alpha and no shape, so what the new shape would
        // leave out of a clear stays on the screen there.
        if (composited) xcb_clear_area(c(), 0, window, 0, 0, 0, 0);
        // The shape: what is drawn, at the edge's width.
        const std::uint32_t clearValues[] = {0};
        // The last drawScene left this foreground at 1, which would fill the mask instead of
        // emptying it.
        xcb_change_gc(c(), maskGc, XCB_GC_FOREGROUND, clearValues);
        const xcb_rectangle_t whole{0, 0, static_cast<std::uint16_t>(area.width),
                                    static_cast<std::uint16_t>(area.height)};
        xcb_poly_fill_rectangle(c(), mask, maskGc, 1, &whole);
        drawScene(mask, maskGc, scene, now, true);
        // The server takes the shape from the mask as it is now; later drawing into the mask has
        // no effect until this request is sent again.
        xcb_shape_mask(c(), XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, window, 0, 0, mask);
        const std::uint32_t above[] = {XCB_STACK_MODE_ABOVE};
        xcb_configure_window(c(), window, XCB_CONFIG_WINDOW_STACK_MODE, above);
        // Mapped after the shape is set, so the window never appears as a full rectangle over the
        // monitor.
        if (!mapped) {
            xcb_map_window(c(), window);
            mapped = true;
        }
        // Painting follows mapping because the server need not keep what is drawn into an unmapped
        // window.
        drawScene(window, gc, scene, now, false);
        // Requests wait in xcb's buffer until flushed, and no reply is awaited here that would
        // send them.
        xcb_flush(c());
    }

    void hide() {
        if (window && mapped) {
            xcb_unmap_window(c(), window);
            mapped = false;
            xcb_flush(c());
        }
    }
};

// Gives null when the connection, the screen or the shape extension is absent; without shapes the
// window would cover the whole monitor and take its clicks. Whether to use transparency is settled
// here and not looked at again. No window is created yet.
std::unique_ptr<XcbPointerOverlay> XcbPointerOverlay::connect(const std::string& displayName) {
    auto impl = std::make_unique<Impl>();
    int screenNumber = 0;
    impl->connection = x11::connect(displayName, &screenNumber);
    if (!impl->connection) return nullptr;
    xcb_connection_t* c = impl->c();
    impl->screen = x11::screenOf(c, screenNumber);
    if (!impl->screen) return nullptr;
    // This data belongs to the connection and must not be freed, unlike the reply below.
    const auto* shape = xcb_get_extension_data(c, &xcb_shape_id);
    if (!shape || !shape->present) return nullptr;
    // The root's visual stays in use when no compositing manager is found or the screen offers no
    // 32-bit true-colour visual.
    impl->visual = impl->screen->root_visual;
    impl->depth = impl->screen->root_depth;
    // A compositing manager owns _NET_WM_CM_S<screen>: then a 32-bit visual gives real transparency.
    const std::string cm = "_NET_WM_CM_S" + std::to_string(screenNumber);
    x11::Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, x11::internAtom(c, cm.c_str(), false)), nullptr));
    if (owner && owner->owner != XCB_NONE) {
        for (auto depths = xcb_screen_allowed_depths_iterator(impl->screen); depths.rem; xcb_depth_next(&depths)) {
            if (depths.data->depth != 32) continue;
            for (auto v = xcb_depth_visuals_iterator(depths.data); v.rem; xcb_visualtype_next(&v)) {
                if (v.data->_class != XCB_VISUAL_CLASS_TRUE_COLOR) continue;
                impl->visual = v.data->visual_id;
                impl->depth = 32;
                impl->composited = true;
                break;
            }
            if (impl->composited) break;
        }
        if (impl->composited) {
            // A window whose visual differs from the root's needs a colormap made for that visual.
            impl->colormap = xcb_generate_id(c);
            xcb_create_colormap(c, XCB_COLORMAP_ALLOC_NONE, impl->colormap, impl->screen->root, impl->visual);
        }
    }
    return std::make_unique<XcbPointerOverlay>(std::move(impl));
}

XcbPointerOverlay::XcbPointerOverlay(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The window goes before the colormap it uses. The connection is a member of Impl, so it is still
// open here and closes after this body; the flush sends the requests first.
XcbPointerOverlay::~XcbPointerOverlay() {
    impl_->destroyWindow();
    if (impl_->colormap) xcb_free_colormap(impl_->c(), impl_->colormap);
    xcb_flush(impl_->c());
}

void XcbPointerOverlay::show(std::uint32_t displayID, const PointerScene& scene, PointerScene::Clock::time_point now) {
    impl_->show(displayID, scene, now);
}

void XcbPointerOverlay::hide() { impl_->hide(); }

// Stays nonzero after hide, and changes when a new area makes show create another window.
std::uint32_t XcbPointerOverlay::window() const { return impl_->window; }

bool XcbPointerOverlay::composited() const { return impl_->composited; }

}  // namespace vantorel
