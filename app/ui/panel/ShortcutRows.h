// ShortcutRows: the lines of the settings' "Keyboard shortcuts" list, as texts: which key
// combination each hot key is registered with ("Ctrl+Alt+B"), or "Unavailable", with the
// spoken form screen readers get. The four movement keys share one "Move panel" row when they
// all have the same combination.
#pragma once

#include "app/model/PanelShortcut.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vantorel {

struct ShortcutRow {
    std::string label;
    std::string shortForm;  // "Ctrl+Alt+B", "Ctrl+Super+Shift+Arrows" or "Unavailable"
    std::string spoken;     // "Control+Alt+B", "Control+Super+Shift+Arrow keys" or "unavailable"
    bool available = false;

    /// What assistive technology reads for the row: the label, ", " and the spoken form.
    std::string accessibleText() const { return label + ", " + spoken; }
    friend bool operator==(const ShortcutRow&, const ShortcutRow&) = default;
};

/// One row for `key` registered with `modifiers` (none: not registered).
ShortcutRow shortcutRow(std::string label, const std::string& key, std::optional<std::uint32_t> modifiers);

/// The rows for the registered hot keys: "Compact or expand", then "Move panel" or one row
/// per movement key ("Move left", …), then "Hide or show the helper's pointer" when that key
/// is registered.
std::vector<ShortcutRow> shortcutRows(const std::map<PanelShortcut, std::uint32_t>& modifiers);

/// The hot-key notices as the panel lists them: the four movement keys' notices of one kind
/// ("Move Left: use Ctrl+Super+Shift+Left." … "Move Down: …") become one line for the panel
/// ("Move panel: use Ctrl+Super+Shift+Arrows."), in the place of the first; every other
/// notice stays as it is, in order.
std::vector<std::string> condensedNotices(const std::vector<std::string>& notices);

/// The key's name: "B", "Left", "Right", "Up", "Down".
std::string keyName(PanelShortcut shortcut);

}  // namespace vantorel
