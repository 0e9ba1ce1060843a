#pragma once
// HeldInput: what an injector holds down for the helper, and what it may press. It follows
// presses and releases of keys (Linux event codes) and pointer buttons (1 to 7), refuses a
// press of what is held already and a release of what is not, and refuses a press of the
// stop hot key's key while it holds Control and Alt (StopHotKey.h). release() gives what is
// still down, to let go of. Plain values; not thread-safe.
#include <cstdint>
#include <set>
#include <vector>

namespace vantorel {

class HeldInput {
public:
    /// Whether a key (Linux event code) may go `down` (or up) now; when yes it is counted.
    bool key(std::uint16_t eventCode, bool down);
    /// Whether a pointer button may go `down` (or up) now; when yes it is counted.
    bool button(int button, bool down);

    bool holdsKey(std::uint16_t eventCode) const { return keys_.contains(eventCode); }
    bool holdsButton(int button) const { return buttons_.contains(button); }
    bool empty() const { return keys_.empty() && buttons_.empty(); }

    struct Held {
        std::vector<std::uint16_t> keys;  // latest press first
        std::vector<int> buttons;
    };
    /// Everything held (keys in the reverse order of their presses, so modifiers go last),
    /// forgotten at once.
    Held release();

private:
    std::set<std::uint16_t> keys_;
    std::vector<std::uint16_t> keyOrder_;
    std::set<int> buttons_;
};

}  // namespace vantorel
