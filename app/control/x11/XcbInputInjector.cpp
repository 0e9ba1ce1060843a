/*
 * Turns wire input events into XTEST fake pointer, button and key events on one X connection. Each
 * inject() empties the event queue, looks up the monitor if the display ID changed, acts on the
 * event's type and flushes. Keys and pointer buttons pass through HeldInput, so releaseAll() knows
 * what to let go of; it also drops the cached monitor and keymap, then sync() waits for the
 * server. Once the connection has an error, inject(), releaseAll() and sync() return without
 * sending anything.
 */
#include "app/control/x11/XcbInputInjector.h"

#include "app/capture/screen/x11/X11Support.h"
#include "core/wire/KeyCodes.h"

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <vector>

namespace vantorel {

namespace {

struct Area {
    int x = 0;
    int y = 0;
    int width = 1;
    int height = 1;
};

// The X keycode of a Linux input event code under the evdev and libinput drivers (and Xvfb's map).
constexpr int keycodeOffset = 8;

}  // namespace

struct XcbInputInjector::Impl {
    x11::Connection connection;
    xcb_screen_t* screen = nullptr;
    HeldInput held;
    std::optional<std::uint32_t> displayID;
    // The shared monitor's rectangle in root coordinates; none when the X server has no such
    // monitor (then no pointer event is injected anywhere).
    std::optional<Area> area;
    // The keycodes the server's keymap gives at least one symbol; read when first needed.
    std::optional<std::vector<bool>> keymap;
    xcb_keycode_t minKeycode = 8;

    xcb_connection_t* c() const { return connection.get(); }

    // The fake input requests are unchecked, so their errors arrive in this queue too. Each event
    // is allocated by xcb and must be freed; unread ones would pile up.
    void drain() {
        while (xcb_generic_event_t* event = xcb_poll_for_event(c())) std::free(event);
    }

    // The ID is stored before the lookup, so a monitor that was not found is not searched for
    // again until another ID comes or releaseAll() resets it.
    void follow(std::uint32_t id) {
        if (displayID == id) return;
        displayID = id;
        area.reset();
        if (auto monitors = x11::listMonitors(c(), screen->root)) {
            for (const auto& m : *monitors) {
                if (m.info.displayID == id) area = {m.x, m.y, std::max(1, m.info.width), std::max(1, m.info.height)};
            }
        }
    }

    bool hasKeycode(int keycode) {
        if (!keymap) {
            const xcb_setup_t* setup = xcb_get_setup(c());
            minKeycode = setup->min_keycode;
            const int count = setup->max_keycode - setup->min_keycode + 1;
            // Filled with false before the request: if the reply fails, no key counts as mapped
            // until releaseAll() clears the cache.
            keymap.emplace(static_cast<std::size_t>(count), false);
            const auto cookie = xcb_get_keyboard_mapping(c(), setup->min_keycode, static_cast<std::uint8_t>(count));
            x11::Reply<xcb_get_keyboard_mapping_reply_t> reply(xcb_get_keyboard_mapping_reply(c(), cookie, nullptr));
            if (reply) {
                const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply.get());
                const int per = reply->keysyms_per_keycode;
                for (int k = 0; k < count; ++k) {
                    for (int s = 0; s < per; ++s) {
                        // The symbols lie in rows of `per` for each keycode, starting at the
                        // lowest. With a lowest keycode of 8 and 7 symbols each, keycode 53 is k =
                        // 45 and owns entries 315 to 321.
                        if (syms[k * per + s] != 0) (*keymap)[static_cast<std::size_t>(k)] = true;
                    }
                }
            }
        }
        const int index = keycode - minKeycode;
        return index >= 0 && index < static_cast<int>(keymap->size()) && (*keymap)[static_cast<std::size_t>(index)];
    }

    // Only queues the request; callers flush. For motion, detail 0 means absolute coordinates,
    // which are relative to the root window given here.
    void fake(std::uint8_t type, std::uint8_t detail, std::int16_t x = 0, std::int16_t y = 0) {
        xcb_test_fake_input(c(), type, detail, XCB_CURRENT_TIME, type == XCB_MOTION_NOTIFY ? screen->root : XCB_NONE, x,
                            y, 0);
    }

    // False when there is no monitor to move on.
    bool moveTo(const wire::PointerPoint& at) {
        if (!area) return false;
        const auto place = [](double fraction, int origin, int size) {
            const double clamped = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
            // Scaling by size - 1 keeps fraction 1.0 on the last pixel: with origin 1920 and width
            // 1280 it gives 1920 + 1279 = 3199. A fraction that is not finite counts as 0.
            const int offset = static_cast<int>(std::lround(clamped * (size - 1)));
            return static_cast<std::int16_t>(origin + std::clamp(offset, 0, size - 1));
        };
        fake(XCB_MOTION_NOTIFY, 0, place(at.x, area->x, area->width), place(at.y, area->y, area->height));
        return true;
    }

    void click(int button) {
        fake(XCB_BUTTON_PRESS, static_cast<std::uint8_t>(button));
        fake(XCB_BUTTON_RELEASE, static_cast<std::uint8_t>(button));
    }

    void inject(const wire::InputEvent& event) {
        if (const auto* move = std::get_if<wire::PointerMove>(&event)) {
            moveTo(move->at);
        } else if (const auto* button = std::get_if<wire::PointerButton>(&event)) {
            if (button->button < 1 || button->button > 3) return;
            // A press goes only where the monitor is; a release always (nothing stays down).
            if (!moveTo(button->at) && button->down) return;
            // The pointer has already moved, so the button acts at the event's point. A refused
            // press or release still leaves that move in place.
            if (held.button(button->button, button->down)) {
                fake(button->down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, static_cast<std::uint8_t>(button->button));
            }
        } else if (const auto* wheel = std::get_if<wire::WheelScroll>(&event)) {
            if (!area) return;
            const auto steps = [](int n) { return std::min(std::abs(n), static_cast<int>(wire::maxWheelSteps)); };
            // X reports the wheel as buttons 4 to 7, one click a step. Each click is released at
            // once, so it never enters `held`.
            for (int i = 0; i < steps(wheel->dy); ++i) click(wheel->dy > 0 ? 5 : 4);
            for (int i = 0; i < steps(wheel->dx); ++i) click(wheel->dx > 0 ? 7 : 6);
        } else if (const auto* key = std::get_if<wire::KeyPress>(&event)) {
            const std::optional<std::uint16_t> code = wire::eventCodeOf(key->code);
            // Checked before held.key(), so a key the server has no symbol for is not recorded as
            // down. The cached keymap is dropped only after `held` is emptied, so a press and its
            // release get the same answer.
            if (!code || !hasKeycode(*code + keycodeOffset)) return;
            if (held.key(*code, key->down)) {
                fake(key->down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, static_cast<std::uint8_t>(*code + keycodeOffset));
            }
        }
    }

    void releaseAll() {
        const HeldInput::Held down = held.release();
        for (const std::uint16_t code : down.keys) {
            fake(XCB_KEY_RELEASE, static_cast<std::uint8_t>(code + keycodeOffset));
        }
        for (const int button : down.buttons) fake(XCB_BUTTON_RELEASE, static_cast<std::uint8_t>(button));
        xcb_flush(c());
        // The next grant reads the monitor and the keymap afresh.
        displayID.reset();
        keymap.reset();
    }
};

std::unique_ptr<XcbInputInjector> XcbInputInjector::connect(const std::string& displayName) {
    int screenNumber = 0;
    x11::Connection connection = x11::connect(displayName, &screenNumber);
    if (!connection) return nullptr;
    xcb_screen_t* screen = x11::screenOf(connection.get(), screenNumber);
    // This reply belongs to the connection's own cache and must not be freed.
    const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(connection.get(), &xcb_test_id);
    if (!screen || !xtest || !xtest->present) return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->connection = std::move(connection);
    impl->screen = screen;
    return std::make_unique<XcbInputInjector>(std::move(impl));
}

XcbInputInjector::XcbInputInjector(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

XcbInputInjector::~XcbInputInjector() {
    // Sends the releases without waiting for the server, unlike the public releaseAll().
    if (!xcb_connection_has_error(impl_->c())) impl_->releaseAll();
}

void XcbInputInjector::inject(std::uint32_t displayID, const wire::InputEvent& event) {
    if (xcb_connection_has_error(impl_->c())) return;
    impl_->drain();
    impl_->follow(displayID);
    impl_->inject(event);
    xcb_flush(impl_->c());
}

void XcbInputInjector::releaseAll() {
    if (xcb_connection_has_error(impl_->c())) return;
    impl_->releaseAll();
    // Control ends here: the releases are in the X server before anything else is said.
    sync();
}

void XcbInputInjector::sync() {
    if (xcb_connection_has_error(impl_->c())) return;
    // The server handles one connection's requests in order, so once this reply is here,
    // everything sent before it has been processed. The focus itself is not used.
    free(xcb_get_input_focus_reply(impl_->c(), xcb_get_input_focus(impl_->c()), nullptr));
}

const HeldInput& XcbInputInjector::held() const { return impl_->held; }

}  // namespace vantorel
