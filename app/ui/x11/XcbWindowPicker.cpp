/*
 * Talks to the X server over a connection of its own, whose socket is watched from the Qt event
 * loop. pick() grabs pointer and keyboard and stores the callback; readEvents() then turns a
 * click, Escape or a lost connection into one outcome, and finish() releases the grabs before
 * reporting it. A stored done_ is what marks a pick as running. Window destruction arrives through
 * the same event loop for windows passed to watch(). Property and tree queries wait for the
 * server's reply, so they block the calling thread briefly.
 */
#include "app/ui/x11/XcbWindowPicker.h"

#include <QSocketNotifier>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

namespace vantorel::ui {

namespace {

// Owns a reply from xcb, which is allocated with malloc and must be released with free(). A null
// reply is allowed: it tests as false and free() ignores it.
template <typename T>
struct Freed {
    T* p;
    explicit Freed(T* reply) : p(reply) {}
    ~Freed() { std::free(p); }
    Freed(const Freed&) = delete;
    Freed& operator=(const Freed&) = delete;
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

constexpr std::uint16_t crosshairGlyph = 34;  // XC_crosshair in the cursor font
constexpr std::uint32_t escapeKeysym = 0xff1b;

std::string propertyText(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
    // The length counts units of four bytes, so at most 1024 bytes are read and a longer text is
    // cut. A missing property comes back with format 0 and yields an empty string.
    Freed reply(xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, 256), nullptr));
    if (!reply || reply->format != 8) return {};
    const auto* text = static_cast<const char*>(xcb_get_property_value(reply.p));
    return std::string(text, static_cast<std::size_t>(xcb_get_property_value_length(reply.p)));
}

}  // namespace

std::unique_ptr<XcbWindowPicker> XcbWindowPicker::connect(const std::string& displayName) {
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screenNumber);
    // xcb_connect() does not return null on failure but a connection in error state, which still
    // has to be released with xcb_disconnect().
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return nullptr;
    }
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
    // Steps to the screen named in the display string: for ":0.1" screenNumber is 1 and the
    // iterator advances once. If the list runs out first, connecting fails.
    for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) {
        xcb_disconnect(c);
        return nullptr;
    }
    return std::unique_ptr<XcbWindowPicker>(new XcbWindowPicker(c, it.data));
}

XcbWindowPicker::XcbWindowPicker(xcb_connection_t* connection, xcb_screen_t* screen)
    : connection_(connection), screen_(screen) {
    xcb_connection_t* c = connection_;
    const xcb_font_t font = xcb_generate_id(c);
    xcb_open_font(c, font, 6, "cursor");
    crosshair_ = xcb_generate_id(c);
    // The cursor font keeps the mask of a shape in the glyph after it, so 34 is drawn with mask
    // 35, in black with a white edge. The font can be closed afterwards, as the server keeps the
    // finished cursor.
    xcb_create_glyph_cursor(c, crosshair_, font, font, crosshairGlyph, crosshairGlyph + 1, 0, 0, 0, 0xffff, 0xffff,
                            0xffff);
    xcb_close_font(c, font);

    const xcb_setup_t* setup = xcb_get_setup(c);
    const std::uint8_t count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    Freed mapping(xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, setup->min_keycode, count), nullptr));
    if (mapping) {
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping.p);
        const int perKey = mapping->keysyms_per_keycode;
        // The table has one row of perKey symbols for each keycode, starting at min_keycode. With
        // a minimum of 8, a match in row 1 gives keycode 9. Key events carry keycodes, hence the
        // translation here.
        for (int k = 0; k < count && !escape_; ++k)
            for (int j = 0; j < perKey; ++j)
                if (syms[k * perKey + j] == escapeKeysym) escape_ = static_cast<xcb_keycode_t>(setup->min_keycode + k);
    }
    // Sends the requests above that have no reply to wait for; they could otherwise stay in the
    // output buffer.
    xcb_flush(c);
    notifier_ = new QSocketNotifier(xcb_get_file_descriptor(c), QSocketNotifier::Read);
    QObject::connect(notifier_, &QSocketNotifier::activated, notifier_, [this] { readEvents(); });
}

XcbWindowPicker::~XcbWindowPicker() {
    // The notifier must go before the disconnect closes the descriptor it watches.
    delete notifier_;
    xcb_disconnect(connection_);
}

// Creates the atom if the server does not know it yet, and returns XCB_ATOM_NONE when the request
// fails.
xcb_atom_t XcbWindowPicker::atom(const char* name) {
    Freed reply(xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// Ignored while a pick runs or without a callback. If a grab is refused, the callback runs before
// this method returns, with nothing left grabbed. done_ is stored only once both grabs hold.
void XcbWindowPicker::pick(Done done) {
    if (done_ || !done) return;
    xcb_connection_t* c = connection_;
    Freed pointer(xcb_grab_pointer_reply(
        c,
        xcb_grab_pointer(c, 0, screen_->root, XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE,
                         XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_WINDOW_NONE, crosshair_, XCB_CURRENT_TIME),
        nullptr));
    if (!pointer || pointer->status != XCB_GRAB_STATUS_SUCCESS) {
        done(Outcome::failed, {});
        return;
    }
    Freed keyboard(xcb_grab_keyboard_reply(
        c, xcb_grab_keyboard(c, 0, screen_->root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
        nullptr));
    if (!keyboard || keyboard->status != XCB_GRAB_STATUS_SUCCESS) {
        xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
        xcb_flush(c);
        done(Outcome::failed, {});
        return;
    }
    xcb_flush(c);
    pressedOver_.reset();
    done_ = std::move(done);
}

void XcbWindowPicker::cancel() {
    if (done_) finish(Outcome::cancelled, {});
}

void XcbWindowPicker::finish(Outcome outcome, Picked picked) {
    xcb_ungrab_pointer(connection_, XCB_CURRENT_TIME);
    xcb_ungrab_keyboard(connection_, XCB_CURRENT_TIME);
    xcb_flush(connection_);
    pressedOver_.reset();
    // Moved out and cleared before the call, so the callback can start another pick right away.
    Done done = std::move(done_);
    done_ = nullptr;
    if (done) done(outcome, std::move(picked));
}

void XcbWindowPicker::watch(std::uint32_t window) {
    // Selected on the window itself, this mask delivers its DestroyNotify, along with other
    // structure events that readEvents() skips.
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection_, window, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection_);
}

void XcbWindowPicker::readEvents() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        // The top bit marks events sent by another client and is not part of the type.
        const std::uint8_t type = event->response_type & 0x7f;
        // The first press fixes both window and button; further presses are ignored until that
        // button is released. Ending on the release keeps the grab until then, so the window
        // underneath does not receive half a click.
        if (type == XCB_BUTTON_PRESS && done_ && !pressedOver_) {
            const auto* press = reinterpret_cast<xcb_button_press_event_t*>(event);
            pressedOver_ = press->child;
            pressedButton_ = press->detail;
        } else if (type == XCB_BUTTON_RELEASE && done_ && pressedOver_) {
            const auto* release = reinterpret_cast<xcb_button_release_event_t*>(event);
            if (release->detail == pressedButton_) {
                const xcb_window_t top = *pressedOver_;
                if (pressedButton_ != 1 || top == XCB_WINDOW_NONE) {
                    finish(Outcome::cancelled, {});
                } else {
                    const xcb_window_t client = clientWindow(top);
                    // Both are tested because the process id may be found on the inner window or
                    // on the top-level one.
                    if (ownWindow(client) || ownWindow(top))
                        finish(Outcome::own, {});
                    else
                        finish(Outcome::picked, {client, titleOf(client)});
                }
            }
        } else if (type == XCB_KEY_PRESS && done_) {
            const auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
            if (key->detail == escape_) finish(Outcome::cancelled, {});
        } else if (type == XCB_DESTROY_NOTIFY) {
            const auto* destroyed = reinterpret_cast<xcb_destroy_notify_event_t*>(event);
            // The two fields are equal when the event was selected on the destroyed window itself,
            // and differ when it was reported through its parent.
            if (destroyed->window == destroyed->event && gone) gone(destroyed->window);
        }
        std::free(event);
    }
    // A broken connection leaves the descriptor readable, so the notifier would fire without end.
    // The pick fails directly, without finish(), as there is no server left to release the grabs.
    if (xcb_connection_has_error(connection_)) {
        notifier_->setEnabled(false);
        if (done_) {
            Done done = std::move(done_);
            done_ = nullptr;
            done(Outcome::failed, {});
        }
    }
}

xcb_window_t XcbWindowPicker::clientWindow(xcb_window_t top) {
    // The application's window is the first one, breadth first, that carries WM_STATE (set by
    // the window manager on the windows it manages); without one, the top-level window itself.
    xcb_connection_t* c = connection_;
    const xcb_atom_t wmState = atom("WM_STATE");
    std::deque<xcb_window_t> queue{top};
    // Bounds the search to 64 windows, since a visit can cost two round trips. For a frame holding
    // a title bar and the client, the visits are frame, title bar, client, and the third one
    // returns. A window that vanished meanwhile gives no tree and is skipped.
    for (int visited = 0; !queue.empty() && visited < 64; ++visited) {
        const xcb_window_t window = queue.front();
        queue.pop_front();
        Freed state(xcb_get_property_reply(c, xcb_get_property(c, 0, window, wmState, wmState, 0, 1), nullptr));
        if (state && state->type == wmState) return window;
        Freed tree(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
        if (!tree) continue;
        const xcb_window_t* children = xcb_query_tree_children(tree.p);
        queue.insert(queue.end(), children, children + xcb_query_tree_children_length(tree.p));
    }
    return top;
}

// Tries the UTF-8 title, then the older WM_NAME, then the class name; the result is empty if all
// three are missing.
std::string XcbWindowPicker::titleOf(xcb_window_t window) {
    std::string title = propertyText(connection_, window, atom("_NET_WM_NAME"), atom("UTF8_STRING"));
    if (title.empty()) title = propertyText(connection_, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
    if (title.empty()) {
        // WM_CLASS holds the instance and the class, each ended by a zero byte.
        const std::string names = propertyText(connection_, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
        const auto split = names.find('\0');
        // For "xterm\0XTerm\0" the first zero is at 5, so the text from 6 on is kept, and the loop
        // below strips its closing zero to leave "XTerm".
        if (split != std::string::npos) title = names.substr(split + 1);
        while (!title.empty() && title.back() == '\0') title.pop_back();
    }
    return title;
}

// Compares the process id the window declares with ours. A window that declares none counts as
// foreign.
bool XcbWindowPicker::ownWindow(xcb_window_t window) {
    Freed reply(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 0, 1), nullptr));
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.p) < 4) return false;
    return *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.p)) == static_cast<std::uint32_t>(getpid());
}

}  // namespace vantorel::ui
