/*
 * Takes pictures of one monitor from an X server and paints over the windows that must not be
 * seen. open has to succeed before the other methods are used, since they rely on its connection,
 * monitor and damage object. drainEvents notes that something was drawn, collectChanges finds out
 * whether it touches the monitor or the cursor, and grab fetches the image, fills the hidden
 * areas, draws the cursor and scales if needed. Rectangles are kept in root coordinates and moved
 * to the monitor's origin when they are painted.
 */
#include "app/capture/screen/x11/X11ScreenGrabber.h"

#include <libyuv/scale_argb.h>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>

namespace vantorel {
namespace {

// Release function of the frames that adopt shared memory. The mapping belongs to the frame, so a
// frame still held by a receiver stays readable after the pool has dropped it.
void detachMemory(void*, std::uint8_t* data) { shmdt(data); }

bool intersects(int ax, int ay, int aw, int ah, int bx, int by, int bw, int bh) {
    // The comparisons are strict, so rectangles that merely share an edge do not intersect: one
    // from 0 to 10 and one from 10 to 20 give false.
    return ax < bx + bw && bx < ax + aw && ay < by + bh && by < ay + ah;
}

// Appends to `out` the parts of `r` that `cover` leaves free (at most four rectangles).
template <typename Rect>
void subtract(const Rect& r, const Rect& cover, std::vector<Rect>& out) {
    if (!intersects(r.x, r.y, r.width, r.height, cover.x, cover.y, cover.width, cover.height)) {
        out.push_back(r);
        return;
    }
    // The strips above and below take the full width, and the pieces at the sides just the rows
    // between top and bottom, so no two pieces overlap. Example: 100x100 at 0,0 minus 40x40 at
    // 20,30 leaves 100x30 above, 100x30 below, 20x40 on the left and 40x40 on the right, together
    // 8400 of 10000 pixels.
    const int top = std::max(r.y, cover.y);
    const int bottom = std::min(r.y + r.height, cover.y + cover.height);
    if (cover.y > r.y) out.push_back({r.x, r.y, r.width, cover.y - r.y});
    if (cover.y + cover.height < r.y + r.height)
        out.push_back({r.x, cover.y + cover.height, r.width, r.y + r.height - cover.y - cover.height});
    if (cover.x > r.x) out.push_back({r.x, top, cover.x - r.x, bottom - top});
    if (cover.x + cover.width < r.x + r.width)
        out.push_back({cover.x + cover.width, top, r.x + r.width - cover.x - cover.width, bottom - top});
}

}  // namespace

X11ScreenGrabber::X11ScreenGrabber(std::string displayName, ContentFilter filter)
    : displayName_(std::move(displayName)), filter_(std::move(filter)) {}

X11ScreenGrabber::~X11ScreenGrabber() {
    // Frames still held by receivers keep their memory; the server forgets the segments when
    // the connection closes.
    pool_.clear();
    // scratch_ points either to shared memory, which has to be unmapped here, or into
    // heapScratch_, which frees itself. The segment id tells the two apart.
    if (scratch_ && scratchSegment_) shmdt(scratch_);
}

int X11ScreenGrabber::fileDescriptor() const { return xcb_get_file_descriptor(connection_.get()); }

// XCB keeps a connection error once it has occurred. The other methods therefore ask here after a
// missing reply, to tell a lost server from a single refused request.
std::error_code X11ScreenGrabber::checkConnection() const {
    return xcb_connection_has_error(connection_.get()) ? make_error_code(StreamError::connectionLost)
                                                       : std::error_code{};
}

std::error_code X11ScreenGrabber::open(const StreamConfiguration& configuration) {
    configuration_ = configuration;
    int screenNumber = 0;
    connection_ = x11::connect(displayName_, &screenNumber);
    if (!connection_) return make_error_code(StreamError::connectionFailed);
    xcb_connection_t* c = connection_.get();
    xcb_screen_t* screen = x11::screenOf(c, screenNumber);
    if (!screen) return make_error_code(StreamError::connectionFailed);
    root_ = screen->root;
    // Filling, cursor drawing and scaling all reckon with four bytes a pixel and eight bits a
    // channel, so a root window of another depth is refused at the start.
    if (screen->root_depth != 24) return make_error_code(StreamError::grabFailed);

    if (!x11::hasMonitorSupport(c)) return make_error_code(StreamError::extensionMissing);
    const xcb_query_extension_reply_t* fixes = xcb_get_extension_data(c, &xcb_xfixes_id);
    const xcb_query_extension_reply_t* damage = xcb_get_extension_data(c, &xcb_damage_id);
    if (!fixes || !fixes->present || !damage || !damage->present) return make_error_code(StreamError::extensionMissing);
    // Both extensions expect the client to announce its version before it sends other requests.
    // Region objects, which collectChanges needs, exist from XFixes version 2 on.
    x11::Reply<xcb_xfixes_query_version_reply_t> fixesVersion(
        xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));
    x11::Reply<xcb_damage_query_version_reply_t> damageVersion(
        xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
    if (!fixesVersion || fixesVersion->major_version < 2 || !damageVersion)
        return make_error_code(StreamError::extensionMissing);

    const xcb_query_extension_reply_t* shm = xcb_get_extension_data(c, &xcb_shm_id);
    if (shm && shm->present) {
        x11::Reply<xcb_shm_query_version_reply_t> version(
            xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr));
        // This shows only that the server knows the extension. Whether it can reach this process's
        // memory, which a server on another machine cannot, comes out at the first attach in
        // rebuildPool.
        shmAvailable_ = version != nullptr;
    }

    auto monitors = x11::listMonitors(c, root_);
    if (!monitors) return checkConnection() ? checkConnection() : make_error_code(StreamError::extensionMissing);
    auto found = std::find_if(monitors->begin(), monitors->end(),
                              [&](const x11::Monitor& m) { return m.info.displayID == filter_.display.displayID; });
    if (found == monitors->end()) return make_error_code(StreamError::displayDisconnected);
    monitor_ = *found;

    pidAtom_ = x11::internAtom(c, "_NET_WM_PID", false);
    shownAtom_ = x11::internAtom(c, x11::shownInCaptureAtom, false);

    damage_ = xcb_generate_id(c);
    // At this level the server sends one event when the damage goes from empty to not empty and
    // then stays silent until the damage is subtracted, however much is drawn. collectChanges does
    // the subtracting.
    xcb_damage_create(c, damage_, root_, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    region_ = xcb_generate_id(c);
    xcb_xfixes_create_region(c, region_, 0, nullptr);

    rebuildPool();
    if (auto error = checkConnection()) return error;
    return {};
}

bool X11ScreenGrabber::attachSegment(std::size_t size, std::uint8_t*& data, std::uint32_t& seg) {
    int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id < 0) return false;
    void* address = shmat(id, nullptr, 0);
    // shmat reports failure with the address -1, not with null. The segment has to be removed on
    // this path too, since a System V segment outlives the process that made it.
    if (address == reinterpret_cast<void*>(-1)) {
        shmctl(id, IPC_RMID, nullptr);
        return false;
    }
    xcb_connection_t* c = connection_.get();
    seg = xcb_generate_id(c);
    // The checked request waits for the server's answer. By the time the segment is marked for
    // removal, the server has either attached it or refused, so the mark cannot overtake the
    // attach.
    x11::Reply<xcb_generic_error_t> error(
        xcb_request_check(c, xcb_shm_attach_checked(c, seg, static_cast<std::uint32_t>(id), 0)));
    // The segment disappears once both sides have let go of it.
    shmctl(id, IPC_RMID, nullptr);
    if (error) {
        shmdt(address);
        return false;
    }
    data = static_cast<std::uint8_t*>(address);
    return true;
}

void X11ScreenGrabber::rebuildPool() {
    xcb_connection_t* c = connection_.get();
    // The server's side is detached first. Our own mappings go away with the frames, when the pool
    // and the last receiver have let go of them.
    for (std::uint32_t seg : poolSegments_)
        if (seg) xcb_shm_detach(c, seg);
    pool_.clear();
    poolSegments_.clear();

    const int width = configuration_.width;
    const int height = configuration_.height;
    const std::size_t size = static_cast<std::size_t>(width) * 4 * static_cast<std::size_t>(height);
    // One frame more than the queue holds, with the depth limited to 1 to 8: a depth of 3 gives 4
    // frames, 0 gives 2 and 20 gives 9.
    const int count = std::clamp(configuration_.queueDepth, 1, 8) + 1;
    for (int i = 0; i < count; ++i) {
        std::uint8_t* data = nullptr;
        std::uint32_t seg = 0;
        if (shmAvailable_ && attachSegment(size, data, seg)) {
            pool_.add(FrameBuffer::adopt(data, size, width, height, width * 4, &detachMemory, nullptr));
        } else {
            if (shmAvailable_ && i == 0) shmAvailable_ = false;  // the server cannot reach our memory
            pool_.add(FrameBuffer::allocate(width, height, width * 4, size));
        }
        poolSegments_.push_back(seg);
    }
    damaged_ = true;
}

void X11ScreenGrabber::configure(const StreamConfiguration& configuration) {
    // A change that leaves size and queue depth alone, such as showing the cursor, keeps the
    // frames and their segments.
    bool resize = configuration.width != configuration_.width || configuration.height != configuration_.height ||
                  configuration.queueDepth != configuration_.queueDepth;
    configuration_ = configuration;
    if (resize) rebuildPool();
    damaged_ = true;
}

std::error_code X11ScreenGrabber::drainEvents() {
    xcb_connection_t* c = connection_.get();
    const xcb_query_extension_reply_t* damage = xcb_get_extension_data(c, &xcb_damage_id);
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
        // The mask removes the bit that marks events sent by another client, and extension events
        // are numbered from first_event. With a first_event of 91, both 91 and 219 count as
        // damage. Many events collapse into the one flag.
        if ((event->response_type & 0x7f) == damage->first_event + XCB_DAMAGE_NOTIFY) damaged_ = true;
        std::free(event);
    }
    // xcb_poll_for_event returns null for an empty queue as well as for a broken connection, so
    // the end of the loop alone does not tell which it was.
    return checkConnection();
}

// Compares the monitor with the server's present list. One that is gone ends in
// displayDisconnected; one that was moved or resized is taken over into monitor_. The frames keep
// their configured size, and grab scales when the two no longer match.
std::error_code X11ScreenGrabber::checkMonitor() {
    auto monitors = x11::listMonitors(connection_.get(), root_);
    if (!monitors) return checkConnection() ? checkConnection() : make_error_code(StreamError::grabFailed);
    auto found = std::find_if(monitors->begin(), monitors->end(),
                              [&](const x11::Monitor& m) { return m.info.displayID == monitor_.info.displayID; });
    if (found == monitors->end()) return make_error_code(StreamError::displayDisconnected);
    if (found->x != monitor_.x || found->y != monitor_.y || found->info.width != monitor_.info.width ||
        found->info.height != monitor_.info.height) {
        monitor_ = *found;
        damaged_ = true;
    }
    return {};
}

std::error_code X11ScreenGrabber::collectChanges(bool& changed) {
    xcb_connection_t* c = connection_.get();
    // A changed set of private windows changes the picture even when nothing was drawn.
    changed = filter_.privateWindows && filter_.privateWindows->revision() != privateRevision_;
    if (damaged_) {
        // The flag and the server's accumulated damage are both used up here. Later drawing raises
        // a new event, but a change found now is not found a second time through the damage.
        damaged_ = false;
        // Move the accumulated damage into our region (which also re-arms the notification)
        // and look whether any of it touches the monitor.
        xcb_damage_subtract(c, damage_, XCB_NONE, region_);
        x11::Reply<xcb_xfixes_fetch_region_reply_t> region(
            xcb_xfixes_fetch_region_reply(c, xcb_xfixes_fetch_region(c, region_), nullptr));
        if (!region) return checkConnection() ? checkConnection() : make_error_code(StreamError::grabFailed);
        const xcb_rectangle_t* rects = xcb_xfixes_fetch_region_rectangles(region.get());
        int count = xcb_xfixes_fetch_region_rectangles_length(region.get());
        // Damage is reported for the whole root window, so drawing on another monitor yields
        // rectangles that miss this one and causes no grab.
        for (int i = 0; i < count && !changed; ++i)
            changed = intersects(rects[i].x, rects[i].y, rects[i].width, rects[i].height, monitor_.x, monitor_.y,
                                 monitor_.info.width, monitor_.info.height);
    }
    if (configuration_.showsCursor) {
        x11::Reply<xcb_xfixes_get_cursor_image_reply_t> cursor(
            xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr));
        if (!cursor) return checkConnection() ? checkConnection() : make_error_code(StreamError::grabFailed);
        // The serial changes with the cursor's shape, so an animated pointer that stands still
        // counts as moved too.
        bool moved =
            !cursorKnown_ || cursor->x != cursorX_ || cursor->y != cursorY_ || cursor->cursor_serial != cursorSerial_;
        if (moved) {
            // Worked out from the old position before the fields are overwritten: a cursor that
            // left the monitor has to be removed from the picture. Example: on a monitor from 0 to
            // 1920, a cursor 24 wide with its hot spot at 4 goes from x 1910 to 1930. It covered
            // 1906 to 1930 and is now outside, yet a new picture is needed.
            bool wasInside =
                cursorKnown_ && intersects(cursorX_ - cursorHotX_, cursorY_ - cursorHotY_, cursorWidth_, cursorHeight_,
                                           monitor_.x, monitor_.y, monitor_.info.width, monitor_.info.height);
            cursorX_ = cursor->x;
            cursorY_ = cursor->y;
            cursorHotX_ = cursor->xhot;
            cursorHotY_ = cursor->yhot;
            // The pixels are copied because they lie inside the reply, which is freed at the end
            // of the block. A mere move keeps the copy that is already there.
            if (!cursorKnown_ || cursor->cursor_serial != cursorSerial_) {
                cursorWidth_ = cursor->width;
                cursorHeight_ = cursor->height;
                const std::uint32_t* pixels = xcb_xfixes_get_cursor_image_cursor_image(cursor.get());
                cursorPixels_.assign(pixels, pixels + static_cast<std::size_t>(cursorWidth_) * cursorHeight_);
                cursorSerial_ = cursor->cursor_serial;
            }
            cursorKnown_ = true;
            bool isInside = intersects(cursorX_ - cursorHotX_, cursorY_ - cursorHotY_, cursorWidth_, cursorHeight_,
                                       monitor_.x, monitor_.y, monitor_.info.width, monitor_.info.height);
            changed = changed || wasInside || isInside;
        }
    }
    return checkConnection();
}

std::error_code X11ScreenGrabber::grabInto(std::uint8_t* data, int stride, int width, int height,
                                           std::uint32_t segment) {
    xcb_connection_t* c = connection_.get();
    const auto x = static_cast<std::int16_t>(monitor_.x);
    const auto y = static_cast<std::int16_t>(monitor_.y);
    const auto w = static_cast<std::uint16_t>(width);
    const auto h = static_cast<std::uint16_t>(height);
    // With a segment the server writes the rows itself, packed from offset 0, so stride has no
    // effect here and the target must have rows of exactly width * 4 bytes. The reply carries no
    // pixels and just tells that the writing is done.
    if (segment) {
        x11::Reply<xcb_generic_error_t> error;
        xcb_generic_error_t* raw = nullptr;
        x11::Reply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
            c, xcb_shm_get_image(c, root_, x, y, w, h, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment, 0), &raw));
        error.reset(raw);
        // A missing reply on a working connection means that the server refused the request, for
        // example for an area that reaches beyond the root window.
        if (!reply) return checkConnection() ? checkConnection() : make_error_code(StreamError::grabFailed);
        return {};
    }
    xcb_generic_error_t* raw = nullptr;
    x11::Reply<xcb_get_image_reply_t> reply(
        xcb_get_image_reply(c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, x, y, w, h, ~0u), &raw));
    x11::Reply<xcb_generic_error_t> error(raw);
    if (!reply) return checkConnection() ? checkConnection() : make_error_code(StreamError::grabFailed);
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    // Guards the copy below against a server that packs its pixels more tightly. At three bytes a
    // pixel a row of 1920 would have 5760 bytes instead of 7680, and memcpy would read past the
    // reply.
    if (static_cast<std::size_t>(xcb_get_image_data_length(reply.get())) < rowBytes * static_cast<std::size_t>(height))
        return make_error_code(StreamError::grabFailed);
    const std::uint8_t* source = xcb_get_image_data(reply.get());
    for (int row = 0; row < height; ++row)
        std::memcpy(data + static_cast<std::size_t>(row) * stride, source + row * rowBytes, rowBytes);
    return {};
}

void X11ScreenGrabber::findExcludedWindows(std::vector<Rect>& rects) {
    rects.clear();
    // With no application to leave out, or no atom to ask for, the list stays empty and the server
    // is not troubled.
    if (filter_.excludedApplications.empty() || pidAtom_ == XCB_ATOM_NONE) return;
    xcb_connection_t* c = connection_.get();
    x11::Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, root_), nullptr));
    if (!tree) return;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());

    // Ask for every window's owner at once, then for the place of the ones that are ours.
    // The request lists are members so that their storage is reused from grab to grab.
    auto ours = [&](xcb_get_property_cookie_t cookie, bool& hasOwner) {
        x11::Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, nullptr));
        // hasOwner separates a window without a process id, which may be a window manager's frame
        // and is looked into below, from one that names another process and is left alone.
        hasOwner = reply && reply->format == 32 && xcb_get_property_value_length(reply.get()) >= 4;
        if (!hasOwner) return false;
        const std::uint32_t pid = *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
        for (const ApplicationInfo& app : filter_.excludedApplications)
            if (static_cast<std::uint32_t>(app.processID) == pid) return true;
        return false;
    };
    // All requests go out before the first reply is read, so the wait is about one round trip for
    // the whole list instead of one for each window. The same pattern is used for the frames,
    // their children and the geometry.
    pidCookies_.resize(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        pidCookies_[i] = xcb_get_property(c, 0, children[i], pidAtom_, XCB_ATOM_CARDINAL, 0, 1);
    ownWindows_.clear();
    frameCandidates_.clear();
    for (int i = 0; i < count; ++i) {
        bool hasOwner = false;
        if (ours(pidCookies_[i], hasOwner))
            ownWindows_.push_back(children[i]);
        else if (!hasOwner)
            frameCandidates_.push_back(children[i]);
    }
    // A reparenting window manager puts each application window into a frame of its own: the
    // frame is the root's child, the window with the owner's process id is inside it. Then the
    // whole frame is left out.
    treeCookies_.clear();
    for (xcb_window_t frame : frameCandidates_) treeCookies_.push_back(xcb_query_tree(c, frame));
    childCookies_.clear();
    for (std::size_t k = 0; k < frameCandidates_.size(); ++k) {
        x11::Reply<xcb_query_tree_reply_t> inner(xcb_query_tree_reply(c, treeCookies_[k], nullptr));
        if (!inner) continue;
        const xcb_window_t* windows = xcb_query_tree_children(inner.get());
        for (int j = 0; j < xcb_query_tree_children_length(inner.get()); ++j)
            childCookies_.emplace_back(k, xcb_get_property(c, 0, windows[j], pidAtom_, XCB_ATOM_CARDINAL, 0, 1));
    }
    // Starts at a value that no frame index has. The entries of childCookies_ lie grouped by
    // frame, so comparing with the last match is enough to list a frame once even if several of
    // its children belong to an excluded process.
    std::size_t lastFrame = frameCandidates_.size();
    for (const auto& [frame, cookie] : childCookies_) {
        bool hasOwner = false;
        // Every reply is collected, also after a match, so that none is left queued.
        if (ours(cookie, hasOwner) && frame != lastFrame) {
            ownWindows_.push_back(frameCandidates_[frame]);
            lastFrame = frame;
        }
    }
    attributeCookies_.clear();
    geometryCookies_.clear();
    shownCookies_.clear();
    for (xcb_window_t window : ownWindows_) {
        attributeCookies_.push_back(xcb_get_window_attributes(c, window));
        geometryCookies_.push_back(xcb_get_geometry(c, window));
        shownCookies_.push_back(xcb_get_property(c, 0, window, shownAtom_, XCB_ATOM_CARDINAL, 0, 1));
    }
    for (std::size_t i = 0; i < ownWindows_.size(); ++i) {
        x11::Reply<xcb_get_window_attributes_reply_t> attribute(
            xcb_get_window_attributes_reply(c, attributeCookies_[i], nullptr));
        x11::Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, geometryCookies_[i], nullptr));
        x11::Reply<xcb_get_property_reply_t> shown(xcb_get_property_reply(c, shownCookies_[i], nullptr));
        // The helper's pointer overlay is meant to be seen: it stays in the picture.
        if (shown && shown->format == 32 && xcb_get_property_value_length(shown.get()) >= 4) continue;
        // A window that vanished since the tree was read has no attributes or geometry, and an
        // unmapped one has no pixels on the screen. Its three replies were already collected
        // above, so skipping leaves nothing queued.
        if (!attribute || !geometry || attribute->map_state != XCB_MAP_STATE_VIEWABLE) continue;
        // Children of the root report their position relative to the root; the border counts.
        const int border = geometry->border_width;
        // X gives the outer corner of the border as the position and the inner size without it, so
        // only the size grows: 800 wide with a border of 2 becomes 804.
        rects.push_back({geometry->x, geometry->y, geometry->width + 2 * border, geometry->height + 2 * border});
    }
}

// Finds the parts of the private windows that can be seen on the monitor, in three steps: climb
// from each window to its top-level window, read the stack from the lowest of those up, and cut
// away what opaque windows cover. Revision and ids are read together, so collectChanges later
// compares against the very set used here.
void X11ScreenGrabber::findPrivateAreas(std::vector<Rect>& rects) {
    rects.clear();
    if (!filter_.privateWindows) return;
    privateRevision_ = filter_.privateWindows->read(privateIds_);
    if (privateIds_.empty()) return;
    xcb_connection_t* c = connection_.get();

    // Each private window's top-level window (the root's child holding it: the window
    // manager's frame, or the window itself), found by walking up the tree; all windows are
    // asked at once at each level. A window that went away answers nothing and is dropped.
    privateTops_.assign(privateIds_.begin(), privateIds_.end());
    // Example: a private window inside a frame is replaced by the frame at level 0; at level 1 the
    // frame's parent is the root, so it is kept, nothing climbs and the loop ends. The list is
    // compacted in place, which works because kept cannot run ahead of i. Two windows in one frame
    // leave a duplicate, which does no harm as the list is only searched.
    for (int level = 0; level < 8; ++level) {
        parentCookies_.clear();
        for (xcb_window_t window : privateTops_) parentCookies_.push_back(xcb_query_tree(c, window));
        bool climbing = false;
        std::size_t kept = 0;
        for (std::size_t i = 0; i < privateTops_.size(); ++i) {
            x11::Reply<xcb_query_tree_reply_t> reply(xcb_query_tree_reply(c, parentCookies_[i], nullptr));
            if (!reply) continue;
            if (reply->parent != root_ && reply->parent != XCB_WINDOW_NONE) {
                privateTops_[kept++] = reply->parent;
                climbing = true;
            } else if (reply->parent == root_) {
                privateTops_[kept++] = privateTops_[i];
            }
        }
        privateTops_.resize(kept);
        if (!climbing) break;
    }
    if (privateTops_.empty()) return;

    // The root's children in stacking order, bottom first: from the lowest private one up,
    // where each is, whether it is viewable and whether it hides what lies below it.
    x11::Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, root_), nullptr));
    if (!tree) return;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    // Windows below the lowest private one cannot cover any of them, so no requests are spent on
    // them. count serves as the mark for none found.
    int lowest = count;
    for (int i = 0; i < count && lowest == count; ++i)
        if (std::find(privateTops_.begin(), privateTops_.end(), children[i]) != privateTops_.end()) lowest = i;
    if (lowest == count) return;
    const bool shapes = xcb_get_extension_data(c, &xcb_shape_id) && xcb_get_extension_data(c, &xcb_shape_id)->present;
    stackAttributeCookies_.clear();
    stackGeometryCookies_.clear();
    stackShapeCookies_.clear();
    for (int i = lowest; i < count; ++i) {
        stackAttributeCookies_.push_back(xcb_get_window_attributes(c, children[i]));
        stackGeometryCookies_.push_back(xcb_get_geometry(c, children[i]));
        if (shapes) stackShapeCookies_.push_back(xcb_shape_query_extents(c, children[i]));
    }
    stacked_.clear();
    for (int i = lowest; i < count; ++i) {
        const auto k = static_cast<std::size_t>(i - lowest);
        x11::Reply<xcb_get_window_attributes_reply_t> attribute(
            xcb_get_window_attributes_reply(c, stackAttributeCookies_[k], nullptr));
        x11::Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, stackGeometryCookies_[k], nullptr));
        x11::Reply<xcb_shape_query_extents_reply_t> shape(
            shapes ? xcb_shape_query_extents_reply(c, stackShapeCookies_[k], nullptr) : nullptr);
        Stacked entry;
        if (attribute && geometry) {
            const int border = geometry->border_width;
            entry.rect = {geometry->x, geometry->y, geometry->width + 2 * border, geometry->height + 2 * border};
            // An input-only window has no pixels: it can neither show anything nor hide what lies
            // below it.
            entry.viewable = attribute->map_state == XCB_MAP_STATE_VIEWABLE &&
                             attribute->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT;
            // A shaped or translucent window lets the private one show through its gaps: it
            // does not count as covering it.
            entry.opaque = entry.viewable && geometry->depth != 32 && !(shape && shape->bounding_shaped);
        }
        // An entry is added even for a window that went away in between, because stacked_[k] has
        // to stay the counterpart of children[lowest + k].
        stacked_.push_back(entry);
    }
    // Each viewable private top-level window, clipped to the monitor, minus every opaque window
    // above it; a minimised or unmapped one is not viewable and costs nothing more.
    const Rect monitor{monitor_.x, monitor_.y, monitor_.info.width, monitor_.info.height};
    for (std::size_t k = 0; k < stacked_.size(); ++k) {
        const xcb_window_t window = children[lowest + static_cast<int>(k)];
        if (!stacked_[k].viewable || std::find(privateTops_.begin(), privateTops_.end(), window) == privateTops_.end())
            continue;
        const Rect& r = stacked_[k].rect;
        const int left = std::max(r.x, monitor.x), top = std::max(r.y, monitor.y);
        const int right = std::min(r.x + r.width, monitor.x + monitor.width);
        const int bottom = std::min(r.y + r.height, monitor.y + monitor.height);
        if (left >= right || top >= bottom) continue;
        // Starts with the whole visible rectangle and lets each opaque window above cut pieces out
        // of it. Example: 100x100 at 0,0 under an opaque window of the same size at 50,0 leaves
        // 50x100 at 0,0. When no piece is left the window is fully hidden and the search ends
        // early.
        pieces_.assign(1, Rect{left, top, right - left, bottom - top});
        for (std::size_t above = k + 1; above < stacked_.size() && !pieces_.empty(); ++above) {
            if (!stacked_[above].opaque) continue;
            cut_.clear();
            for (const Rect& piece : pieces_) subtract(piece, stacked_[above].rect, cut_);
            pieces_.swap(cut_);
        }
        rects.insert(rects.end(), pieces_.begin(), pieces_.end());
    }
}

void X11ScreenGrabber::fillRects(const std::vector<Rect>& rects, std::uint8_t* data, int stride, int width,
                                 int height) {
    for (const Rect& r : rects) {
        // Turns root coordinates into image coordinates and clips them. On a monitor that starts
        // at x 1920, a window at 1900 with a width of 100 gives left = 0 instead of -20 and right
        // = 80.
        int left = std::max(r.x - monitor_.x, 0);
        int top = std::max(r.y - monitor_.y, 0);
        int right = std::min(r.x + r.width - monitor_.x, width);
        int bottom = std::min(r.y + r.height - monitor_.y, height);
        if (left >= right || top >= bottom) continue;
        // memset sets each byte to the same value, so the blue, green, red and fourth bytes of a
        // filled pixel are all equal to excludedFill.
        for (int row = top; row < bottom; ++row)
            std::memset(data + static_cast<std::size_t>(row) * stride + static_cast<std::size_t>(left) * 4,
                        excludedFill, static_cast<std::size_t>(right - left) * 4);
    }
}

void X11ScreenGrabber::drawCursor(std::uint8_t* data, int stride, int width, int height) {
    if (!configuration_.showsCursor || !cursorKnown_) return;
    const int originX = cursorX_ - cursorHotX_ - monitor_.x;
    const int originY = cursorY_ - cursorHotY_ - monitor_.y;
    // The loops start at the first cursor row and column inside the picture. With originY at -5
    // the first row drawn is 5, which also keeps the sum non-negative before it is cast to an
    // unsigned size.
    for (int cy = std::max(0, -originY); cy < cursorHeight_ && originY + cy < height; ++cy) {
        std::uint8_t* row = data + static_cast<std::size_t>(originY + cy) * stride;
        for (int cx = std::max(0, -originX); cx < cursorWidth_ && originX + cx < width; ++cx) {
            // Cursor pixels are premultiplied ARGB.
            const std::uint32_t p = cursorPixels_[static_cast<std::size_t>(cy) * cursorWidth_ + cx];
            const std::uint32_t alpha = p >> 24;
            if (alpha == 0) continue;
            std::uint8_t* d = row + static_cast<std::size_t>(originX + cx) * 4;
            // The colour is already multiplied by alpha, so only the background is weighted, and
            // adding 127 rounds to the nearest value. Example: colour 100 with alpha 128 over 200
            // gives 100 + (200 * 127 + 127) / 255 = 200. As a premultiplied colour is at most
            // alpha, the sum stays within 255.
            const std::uint32_t keep = 255 - alpha;
            d[0] = static_cast<std::uint8_t>((p & 0xff) + (d[0] * keep + 127) / 255);
            d[1] = static_cast<std::uint8_t>(((p >> 8) & 0xff) + (d[1] * keep + 127) / 255);
            d[2] = static_cast<std::uint8_t>(((p >> 16) & 0xff) + (d[2] * keep + 127) / 255);
        }
    }
}

// The order matters: the hidden areas are found before the image is taken and filled right after
// it, the cursor is drawn on top of the fills, and scaling comes last so that it works on a
// picture already painted over.
std::error_code X11ScreenGrabber::grab(FramePtr& frame) {
    const int monitorWidth = monitor_.info.width;
    const int monitorHeight = monitor_.info.height;
    findExcludedWindows(excluded_);
    findPrivateAreas(privateAreas_);

    // When monitor and frame have the same size, the image goes straight into the frame; otherwise
    // it goes to the scratch buffer and is scaled from there.
    const bool direct = monitorWidth == frame->width() && monitorHeight == frame->height();
    std::uint8_t* target = nullptr;
    int targetStride = monitorWidth * 4;
    std::uint32_t segment = 0;
    if (direct) {
        target = frame->data();
        targetStride = frame->stride();
        const auto& frames = pool_.frames();
        // The position in the pool selects the segment, as both lists are filled in step by
        // rebuildPool. A frame that is not in the pool gives the index past the end and so segment
        // 0, which makes grabInto copy the pixels from the reply.
        auto index = std::find(frames.begin(), frames.end(), frame.get()) - frames.begin();
        segment = static_cast<std::size_t>(index) < poolSegments_.size() ? poolSegments_[index] : 0;
    } else {
        const std::size_t needed = static_cast<std::size_t>(monitorWidth) * 4 * static_cast<std::size_t>(monitorHeight);
        // The buffer only grows: a smaller monitor reuses the larger one, with targetStride set by
        // the present width. Old shared memory is detached at the server before it is unmapped
        // here.
        if (needed > scratchSize_) {
            if (scratch_ && scratchSegment_) {
                xcb_shm_detach(connection_.get(), scratchSegment_);
                shmdt(scratch_);
            }
            scratch_ = nullptr;
            scratchSegment_ = 0;
            heapScratch_.reset();
            if (!(shmAvailable_ && attachSegment(needed, scratch_, scratchSegment_))) {
                heapScratch_ = std::make_unique<std::uint8_t[]>(needed);
                scratch_ = heapScratch_.get();
                scratchSegment_ = 0;
            }
            scratchSize_ = needed;
        }
        target = scratch_;
        segment = scratchSegment_;
    }
    if (auto error = grabInto(target, targetStride, monitorWidth, monitorHeight, segment)) return error;
    fillRects(excluded_, target, targetStride, monitorWidth, monitorHeight);
    // The second condition covers private windows that exist but were hidden or off the monitor at
    // the first look, and may have come into view by the time the image was taken.
    if (!privateAreas_.empty() || !privateIds_.empty()) {
        // Looked at again after the grab and both places filled: a private window that moved
        // while the image was taken is filled where it was and where it went.
        findPrivateAreas(privateAreasAfter_);
        fillRects(privateAreas_, target, targetStride, monitorWidth, monitorHeight);
        fillRects(privateAreasAfter_, target, targetStride, monitorWidth, monitorHeight);
    }
    // Drawn after the fills so that the pointer stays visible over a hidden window, and before
    // scaling so that it shrinks or grows with the picture.
    drawCursor(target, targetStride, monitorWidth, monitorHeight);
    if (!direct) {
        libyuv::ARGBScale(target, targetStride, monitorWidth, monitorHeight, frame->data(), frame->stride(),
                          frame->width(), frame->height(), libyuv::kFilterBox);
    }
    return {};
}

}  // namespace vantorel
