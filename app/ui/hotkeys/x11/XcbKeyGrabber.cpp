#include "app/ui/hotkeys/x11/XcbKeyGrabber.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>

// xcb/xkb.h names a struct member `explicit`, a C++ keyword. Clang warns
// about redefining a keyword; here that is the point.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wkeyword-macro"
#endif
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace vantorel::ui {

namespace {

struct FreeDeleter {
    void operator()(void* p) const noexcept { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

constexpr xcb_keysym_t keysymB = 0x0062;
constexpr xcb_keysym_t keysymP = 0x0070;
constexpr xcb_keysym_t keysymX = 0x0078;
constexpr xcb_keysym_t keysymLeft = 0xff51;
constexpr xcb_keysym_t keysymUp = 0xff52;
constexpr xcb_keysym_t keysymRight = 0xff53;
constexpr xcb_keysym_t keysymDown = 0xff54;
constexpr xcb_keysym_t keysymNumLock = 0xff7f;
constexpr xcb_keysym_t keysymSuperL = 0xffeb;
constexpr xcb_keysym_t keysymSuperR = 0xffec;

constexpr std::uint16_t modifierBits = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_LOCK | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 |
                                       XCB_MOD_MASK_2 | XCB_MOD_MASK_3 | XCB_MOD_MASK_4 | XCB_MOD_MASK_5;

// While one of our keys is down, the keyboard is looked at this often for its release.
constexpr int heldKeysCheckMs = 30;

constexpr char markerAtomName[] = "_VANTOREL_HOTKEYS_MARKER";

xcb_keysym_t keysymOf(GrabKey key) {
    switch (key) {
    case GrabKey::b:
        return keysymB;
    case GrabKey::left:
        return keysymLeft;
    case GrabKey::right:
        return keysymRight;
    case GrabKey::up:
        return keysymUp;
    case GrabKey::down:
        return keysymDown;
    case GrabKey::p:
        return keysymP;
    case GrabKey::x:
        return keysymX;
    }
    return 0;
}

}  // namespace

// The keyboard's current mapping of key codes to key symbols and of modifiers to key codes.
class XcbKeyGrabber::KeyboardMapping {
public:
    explicit KeyboardMapping(xcb_connection_t* c) {
        const xcb_setup_t* setup = xcb_get_setup(c);
        minKeycode_ = setup->min_keycode;
        const auto keyboard = xcb_get_keyboard_mapping(
            c, setup->min_keycode, static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1));
        const auto modifiers = xcb_get_modifier_mapping(c);
        keyboard_.reset(xcb_get_keyboard_mapping_reply(c, keyboard, nullptr));
        modifiers_.reset(xcb_get_modifier_mapping_reply(c, modifiers, nullptr));
    }

    // Every key code that gives `keysym` at some level.
    std::vector<xcb_keycode_t> keycodes(xcb_keysym_t keysym) const {
        std::vector<xcb_keycode_t> found;
        if (!keyboard_ || keyboard_->keysyms_per_keycode == 0) return found;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(keyboard_.get());
        const int perKeycode = keyboard_->keysyms_per_keycode;
        const int count = xcb_get_keyboard_mapping_keysyms_length(keyboard_.get()) / perKeycode;
        for (int i = 0; i < count; ++i) {
            const xcb_keysym_t* row = syms + i * perKeycode;
            if (std::find(row, row + perKeycode, keysym) != row + perKeycode)
                found.push_back(static_cast<xcb_keycode_t>(minKeycode_ + i));
        }
        return found;
    }

    // The mask of the first modifier (Mod1..Mod5 and the others) that any key giving one of
    // `keysyms` sets; 0 when none does.
    std::uint16_t modifierMask(std::initializer_list<xcb_keysym_t> keysyms) const {
        if (!modifiers_) return 0;
        std::vector<xcb_keycode_t> wanted;
        for (const xcb_keysym_t keysym : keysyms) {
            const auto codes = keycodes(keysym);
            wanted.insert(wanted.end(), codes.begin(), codes.end());
        }
        const xcb_keycode_t* map = xcb_get_modifier_mapping_keycodes(modifiers_.get());
        const int perModifier = modifiers_->keycodes_per_modifier;
        for (int modifier = 0; modifier < 8; ++modifier) {
            for (int k = 0; k < perModifier; ++k) {
                const xcb_keycode_t code = map[modifier * perModifier + k];
                if (code != 0 && std::find(wanted.begin(), wanted.end(), code) != wanted.end())
                    return static_cast<std::uint16_t>(1u << modifier);
            }
        }
        return 0;
    }

private:
    xcb_keycode_t minKeycode_ = 0;
    Reply<xcb_get_keyboard_mapping_reply_t> keyboard_;
    Reply<xcb_get_modifier_mapping_reply_t> modifiers_;
};

XcbKeyGrabber::XcbKeyGrabber(xcb_connection_t* connection, xcb_window_t root) : connection_(connection), root_(root) {
    heldKeysCheck_.setInterval(heldKeysCheckMs);
    QObject::connect(&heldKeysCheck_, &QTimer::timeout, [this] { requestKeyboardCheck(); });
    if (!connection_) return;

    markerWindow_ = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, markerWindow_, root_, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    Reply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, sizeof markerAtomName - 1, markerAtomName), nullptr));
    if (atom) markerAtom_ = atom->atom;

    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection_, &xcb_xkb_id);
    if (extension && extension->present) {
        Reply<xcb_xkb_use_extension_reply_t> use(xcb_xkb_use_extension_reply(
            connection_, xcb_xkb_use_extension(connection_, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION), nullptr));
        xkb_ = use && use->supported;
        if (xkb_) xkbFirstEvent_ = extension->first_event;
    }
    // A change of the keyboard mapping comes as a burst of notifications; one pass follows them all.
    mappingChange_.setSingleShot(true);
    mappingChange_.setInterval(0);
    QObject::connect(&mappingChange_, &QTimer::timeout, [this] { followMapping(); });
    QCoreApplication::instance()->installNativeEventFilter(this);
}

std::unique_ptr<XcbKeyGrabber> XcbKeyGrabber::forApplication() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    xcb_window_t root = XCB_WINDOW_NONE;
    if (connection) {
        char* host = nullptr;
        int display = 0;
        int screen = 0;
        if (!xcb_parse_display(nullptr, &host, &display, &screen)) screen = 0;
        std::free(host);
        auto roots = xcb_setup_roots_iterator(xcb_get_setup(connection));
        for (int i = 0; i < screen && roots.rem > 1; ++i) xcb_screen_next(&roots);
        root = roots.data->root;
    }
    return std::make_unique<XcbKeyGrabber>(connection, root);
}

XcbKeyGrabber::~XcbKeyGrabber() {
    heldKeysCheck_.stop();
    mappingChange_.stop();
    if (!connection_) return;
    QCoreApplication::instance()->removeNativeEventFilter(this);
    for (const auto& [id, grab] : grabs_) ungrab(grab);
    xcb_destroy_window(connection_, markerWindow_);
    xcb_flush(connection_);
}

bool XcbKeyGrabber::grab(KeyCombination combination, GrabId id) {
    if (!connection_ || id == 0 || grabs_.contains(id)) return false;
    if (std::any_of(grabs_.begin(), grabs_.end(), [&](const auto& g) { return g.second.combination == combination; }))
        return false;

    const KeyboardMapping mapping(connection_);
    Grab grab = plan(mapping, combination);
    if (!request(grab)) return false;
    grabs_.emplace(id, std::move(grab));
    return true;
}

XcbKeyGrabber::Grab XcbKeyGrabber::plan(const KeyboardMapping& mapping, KeyCombination combination) {
    Grab grab;
    grab.combination = combination;
    grab.keycodes = mapping.keycodes(keysymOf(combination.key));
    if (grab.keycodes.empty()) return grab;

    std::uint16_t superMask = mapping.modifierMask({keysymSuperL, keysymSuperR});
    if (superMask == 0) superMask = XCB_MOD_MASK_4;
    std::uint16_t modifiers = 0;
    if (contains(combination.modifiers, ModifierKeys::control)) modifiers |= XCB_MOD_MASK_CONTROL;
    if (contains(combination.modifiers, ModifierKeys::alt)) modifiers |= XCB_MOD_MASK_1;
    if (contains(combination.modifiers, ModifierKeys::shift)) modifiers |= XCB_MOD_MASK_SHIFT;
    if (contains(combination.modifiers, ModifierKeys::super)) modifiers |= superMask;
    grab.modifiers = modifiers;

    numLockMask_ = mapping.modifierMask({keysymNumLock});
    if (combination.whateverElseIsHeld) {
        // Every set of the other modifiers, the lock keys among them.
        const auto others = static_cast<std::uint16_t>(modifierBits & ~modifiers);
        for (std::uint16_t variant = others;; variant = static_cast<std::uint16_t>((variant - 1) & others)) {
            grab.lockVariants.push_back(variant);
            if (variant == 0) break;
        }
        return grab;
    }
    const std::uint16_t lock = XCB_MOD_MASK_LOCK;
    for (const std::uint16_t variant : {std::uint16_t(0), lock, numLockMask_, std::uint16_t(lock | numLockMask_)}) {
        // A lock key mapped onto one of the combination's own modifiers has no variant of its own.
        if ((variant & modifiers) != 0) continue;
        if (std::find(grab.lockVariants.begin(), grab.lockVariants.end(), variant) == grab.lockVariants.end())
            grab.lockVariants.push_back(variant);
    }
    return grab;
}

bool XcbKeyGrabber::request(const Grab& grab) {
    if (grab.keycodes.empty()) return false;
    // Every request first, then every answer: one round trip for all of them.
    std::vector<xcb_void_cookie_t> cookies;
    for (const xcb_keycode_t keycode : grab.keycodes) {
        for (const std::uint16_t variant : grab.lockVariants) {
            // Reported to the root window whichever window has the focus (owner_events false),
            // so a press while one of Qt's own windows is focused is still seen as ours.
            cookies.push_back(xcb_grab_key_checked(connection_, 0, root_,
                                                   static_cast<std::uint16_t>(grab.modifiers | variant), keycode,
                                                   XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        }
    }
    bool granted = true;
    for (const xcb_void_cookie_t cookie : cookies) {
        if (Reply<xcb_generic_error_t> error{xcb_request_check(connection_, cookie)}) granted = false;
    }
    if (!granted) {
        // Ungrabbing a variant another client holds leaves that client's grab alone.
        ungrab(grab);
        xcb_flush(connection_);
        return false;
    }
    return true;
}

void XcbKeyGrabber::followMapping() {
    if (!connection_ || grabs_.empty()) return;
    // The key codes that give our keys, and the modifier bits of Super and Num Lock, may all
    // have moved: every grab is planned again and, where anything differs, held anew.
    const KeyboardMapping mapping(connection_);
    for (auto& [id, grab] : grabs_) {
        Grab next = plan(mapping, grab.combination);
        if (next.keycodes == grab.keycodes && next.modifiers == grab.modifiers &&
            next.lockVariants == grab.lockVariants)
            continue;
        ungrab(grab);
        // Refused (another client took the key's new code, or the key left the keyboard): the
        // grab holds nothing until a later mapping gives the key back.
        if (!request(next)) next.keycodes.clear();
        grab = std::move(next);
    }
    xcb_flush(connection_);
}

void XcbKeyGrabber::ungrab(const Grab& grab) {
    for (const xcb_keycode_t keycode : grab.keycodes)
        for (const std::uint16_t variant : grab.lockVariants)
            xcb_ungrab_key(connection_, keycode, root_, static_cast<std::uint16_t>(grab.modifiers | variant));
}

void XcbKeyGrabber::release(GrabId id) {
    const auto found = grabs_.find(id);
    if (found == grabs_.end()) return;
    ungrab(found->second);
    xcb_flush(connection_);
    grabs_.erase(found);
    std::erase_if(held_, [&](const HeldKey& key) { return key.id == id; });
    if (held_.empty()) heldKeysCheck_.stop();
}

KeyRepeat XcbKeyGrabber::keyRepeat() const {
    KeyRepeat repeat;
    if (!xkb_) return repeat;
    Reply<xcb_xkb_get_controls_reply_t> controls(
        xcb_xkb_get_controls_reply(connection_, xcb_xkb_get_controls(connection_, XCB_XKB_ID_USE_CORE_KBD), nullptr));
    if (controls && controls->repeatDelay > 0 && controls->repeatInterval > 0) {
        repeat.delay = std::chrono::milliseconds(controls->repeatDelay);
        repeat.interval = std::chrono::milliseconds(controls->repeatInterval);
    }
    return repeat;
}

bool XcbKeyGrabber::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const std::uint8_t kind = event->response_type & 0x7f;
    // The keyboard mapping changed (xmodmap, a new layout, another keyboard): the server sends
    // the core notification, and to XKB clients such as Qt's connection the XKB ones. Qt needs
    // them too, so they are passed on.
    if (kind == XCB_MAPPING_NOTIFY ||
        (xkb_ && kind == xkbFirstEvent_ &&
         (event->pad0 == XCB_XKB_NEW_KEYBOARD_NOTIFY || event->pad0 == XCB_XKB_MAP_NOTIFY))) {
        if (!grabs_.empty()) mappingChange_.start();
        return false;
    }
    if (kind == XCB_CLIENT_MESSAGE) {
        const auto* marker = reinterpret_cast<const xcb_client_message_event_t*>(event);
        if (marker->window != markerWindow_ || marker->type != markerAtom_) return false;
        finishPendingReleases();
        if (marker->data.data32[0] == static_cast<std::uint32_t>(Marker::keyboardCheck)) checkHeldKeys();
        return true;
    }
    if (kind != XCB_KEY_PRESS && kind != XCB_KEY_RELEASE) return false;
    const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
    if (key->event != root_) return false;
    return kind == XCB_KEY_PRESS ? keyPressed(key->detail, key->state, key->time) : keyReleased(key->detail, key->time);
}

bool XcbKeyGrabber::keyPressed(xcb_keycode_t keycode, std::uint16_t state, xcb_timestamp_t time) {
    const auto held = std::find_if(held_.begin(), held_.end(), [&](const HeldKey& k) { return k.keycode == keycode; });
    if (held != held_.end() && held->releasedAt) {
        // Auto-repeat: the release just before came at the same time as this press.
        if (*held->releasedAt == time) {
            held->releasedAt.reset();
            held->seenUp = false;
            return deliver(held->id, true);
        }
        finishRelease(held);
    }
    // The lock keys do not take part in matching; the other modifiers must be exactly the grab's.
    const auto pressed = static_cast<std::uint16_t>(state & modifierBits & ~(XCB_MOD_MASK_LOCK | numLockMask_));
    for (const auto& [id, grab] : grabs_) {
        const bool matches = grab.combination.whateverElseIsHeld ? (pressed & grab.modifiers) == grab.modifiers
                                                                 : grab.modifiers == pressed;
        if (!matches) continue;
        if (std::find(grab.keycodes.begin(), grab.keycodes.end(), keycode) == grab.keycodes.end()) continue;
        const GrabId grabId = id;
        const auto again =
            std::find_if(held_.begin(), held_.end(), [&](const HeldKey& k) { return k.keycode == keycode; });
        if (again == held_.end())
            held_.push_back({keycode, grabId, false, std::nullopt});
        else
            again->seenUp = false;
        // The server ends a grab when the key that started it goes up. Another of our keys that
        // was pressed meanwhile and is still down then sends its release to the focused window,
        // not to us (unless an auto-repeat press starts a new grab first), and a client that
        // grabs the whole keyboard takes the release too; so the keyboard is watched while one
        // of our keys is down.
        if (!heldKeysCheck_.isActive()) heldKeysCheck_.start();
        return deliver(grabId, true);
    }
    return false;
}

bool XcbKeyGrabber::keyReleased(xcb_keycode_t keycode, xcb_timestamp_t time) {
    // Matched by key code alone: the modifiers may have gone up first.
    const auto held = std::find_if(held_.begin(), held_.end(), [&](const HeldKey& k) { return k.keycode == keycode; });
    if (held == held_.end()) return false;
    if (held->releasedAt)
        finishRelease(held);
    else {
        held->releasedAt = time;
        sendMarker(Marker::releases);
    }
    return true;
}

void XcbKeyGrabber::finishRelease(std::vector<HeldKey>::iterator key) {
    const GrabId id = key->id;
    held_.erase(key);
    if (held_.empty()) heldKeysCheck_.stop();
    deliver(id, false);
}

void XcbKeyGrabber::finishPendingReleases() {
    std::vector<GrabId> released;
    std::erase_if(held_, [&](const HeldKey& key) {
        if (key.releasedAt) released.push_back(key.id);
        return key.releasedAt.has_value();
    });
    if (held_.empty()) heldKeysCheck_.stop();
    for (const GrabId id : released) deliver(id, false);
}

void XcbKeyGrabber::sendMarker(Marker marker) {
    if (markerAtom_ == XCB_ATOM_NONE) return;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = markerWindow_;
    message.type = markerAtom_;
    message.data.data32[0] = static_cast<std::uint32_t>(marker);
    // With no event mask the server sends the event to the window's creator: us.
    xcb_send_event(connection_, 0, markerWindow_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    xcb_flush(connection_);
}

void XcbKeyGrabber::requestKeyboardCheck() {
    if (held_.empty()) {
        heldKeysCheck_.stop();
        return;
    }
    if (checkPending_) return;
    // Looking at the keyboard at once could see a key up while auto-repeat presses it sent
    // before going up still wait in the event queue; they would then read as a new press.
    sendMarker(Marker::keyboardCheck);
    checkPending_ = markerAtom_ != XCB_ATOM_NONE;
}

void XcbKeyGrabber::checkHeldKeys() {
    checkPending_ = false;
    if (held_.empty()) return;
    Reply<xcb_query_keymap_reply_t> keymap(xcb_query_keymap_reply(connection_, xcb_query_keymap(connection_), nullptr));
    if (!keymap) return;
    // The server's auto-repeat lifts a held key for a moment before each repeated press, and a
    // check can fall into that moment; the press that follows clears seenUp before the next
    // check. A key seen up by two checks in a row with no press between has gone up.
    std::vector<GrabId> released;
    std::erase_if(held_, [&](HeldKey& key) {
        const bool down = (keymap->keys[key.keycode / 8] >> (key.keycode % 8)) & 1;
        if (down || !key.seenUp) {
            key.seenUp = !down;
            return false;
        }
        released.push_back(key.id);
        return true;
    });
    if (held_.empty()) heldKeysCheck_.stop();
    for (const GrabId id : released) deliver(id, false);
}

bool XcbKeyGrabber::deliver(GrabId id, bool pressed) {
    if (!handler_) return false;
    // The handler may replace itself or release grabs while it runs.
    const Handler handler = handler_;
    return handler(id, pressed);
}

}  // namespace vantorel::ui
