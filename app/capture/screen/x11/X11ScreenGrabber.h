// The X side of one running screen stream: the connection, DAMAGE and XFixes state, and the
// grab of one RandR monitor into pooled frames (MIT-SHM, or GetImage without it), with our
// own windows and the visible part of the host's private windows filled, and the cursor
// drawn. Lives on the stream's sample thread only.
#pragma once

#include "app/capture/screen/FramePool.h"
#include "app/capture/screen/PrivateWindows.h"
#include "app/capture/screen/ShareableContent.h"
#include "app/capture/screen/StreamConfiguration.h"
#include "app/capture/screen/StreamError.h"
#include "app/capture/screen/x11/X11Support.h"

#include <xcb/shape.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace vantorel {

class X11ScreenGrabber {
public:
    // Colour of the rectangles of left-out and private windows (B, G, R bytes of a mid grey).
    static constexpr std::uint8_t excludedFill = 0x80;

    X11ScreenGrabber(std::string displayName, ContentFilter filter);
    ~X11ScreenGrabber();
    X11ScreenGrabber(const X11ScreenGrabber&) = delete;
    X11ScreenGrabber& operator=(const X11ScreenGrabber&) = delete;

    // Connects and prepares everything; an error code of StreamError otherwise.
    std::error_code open(const StreamConfiguration& configuration);
    // Makes the frame pool match a changed configuration.
    void configure(const StreamConfiguration& configuration);

    // The connection's file descriptor, to wait for events on.
    int fileDescriptor() const;
    // Reads queued events; returns an error when the connection broke.
    std::error_code drainEvents();
    // True when damage was reported since collectChanges() last looked (it may lie outside
    // the monitor: collectChanges() tells).
    bool damageReported() const { return damaged_; }
    // Checks that the monitor still exists (and follows a move or resize).
    std::error_code checkMonitor();
    // True when something inside the monitor changed since the last call (damage or cursor).
    // Returns an error when the connection broke.
    std::error_code collectChanges(bool& changed);
    // Grabs the monitor into `frame` (from the pool) at the configured size.
    std::error_code grab(FramePtr& frame);
    FramePool& pool() { return pool_; }
    bool usesSharedMemory() const { return shmAvailable_; }

private:
    struct Segment;
    struct Rect {
        int x, y, width, height;
    };

    std::error_code checkConnection() const;
    std::error_code grabInto(std::uint8_t* data, int stride, int width, int height, std::uint32_t segment);
    void findExcludedWindows(std::vector<Rect>& rects);
    void findPrivateAreas(std::vector<Rect>& rects);
    void fillRects(const std::vector<Rect>& rects, std::uint8_t* data, int stride, int width, int height);
    void drawCursor(std::uint8_t* data, int stride, int width, int height);
    bool attachSegment(std::size_t size, std::uint8_t*& data, std::uint32_t& seg);
    void rebuildPool();

    std::string displayName_;
    ContentFilter filter_;
    StreamConfiguration configuration_;
    x11::Connection connection_;
    xcb_window_t root_ = 0;
    x11::Monitor monitor_;
    bool shmAvailable_ = false;
    std::uint32_t damage_ = 0;
    std::uint32_t region_ = 0;
    xcb_atom_t pidAtom_ = 0;
    xcb_atom_t shownAtom_ = 0;  // x11::shownInCaptureAtom: our windows meant to be seen

    FramePool pool_;
    std::vector<std::uint32_t> poolSegments_;  // server segment of pool frame i, 0 without SHM

    // Grab target when the frame must be scaled (monitor size differs from the frame size).
    std::uint8_t* scratch_ = nullptr;
    std::size_t scratchSize_ = 0;
    std::uint32_t scratchSegment_ = 0;
    std::unique_ptr<std::uint8_t[]> heapScratch_;

    std::vector<Rect> excluded_;
    std::vector<xcb_get_property_cookie_t> pidCookies_;
    std::vector<xcb_window_t> ownWindows_;
    std::vector<xcb_window_t> frameCandidates_;
    std::vector<xcb_query_tree_cookie_t> treeCookies_;
    std::vector<std::pair<std::size_t, xcb_get_property_cookie_t>> childCookies_;
    std::vector<xcb_get_window_attributes_cookie_t> attributeCookies_;
    std::vector<xcb_get_geometry_cookie_t> geometryCookies_;
    std::vector<xcb_get_property_cookie_t> shownCookies_;
    // The private windows: the set's revision last looked at, the ids, their top-level
    // windows, and the requests that find what lies above them (reused from grab to grab).
    std::uint64_t privateRevision_ = 0;
    std::vector<std::uint32_t> privateIds_;
    std::vector<xcb_window_t> privateTops_;
    std::vector<xcb_query_tree_cookie_t> parentCookies_;
    std::vector<xcb_get_window_attributes_cookie_t> stackAttributeCookies_;
    std::vector<xcb_get_geometry_cookie_t> stackGeometryCookies_;
    std::vector<xcb_shape_query_extents_cookie_t> stackShapeCookies_;
    struct Stacked {
        Rect rect;
        bool viewable = false;
        bool opaque = false;  // hides what is below it in the picture
    };
    std::vector<Stacked> stacked_;
    std::vector<Rect> privateAreas_, privateAreasAfter_;
    std::vector<Rect> pieces_, cut_;
    // The last cursor image, re-read when the server's cursor serial changes.
    std::vector<std::uint32_t> cursorPixels_;
    int cursorWidth_ = 0, cursorHeight_ = 0, cursorHotX_ = 0, cursorHotY_ = 0;
    int cursorX_ = -1, cursorY_ = -1;
    std::uint32_t cursorSerial_ = 0;
    bool cursorKnown_ = false;
    bool damaged_ = true;
};

}  // namespace vantorel
