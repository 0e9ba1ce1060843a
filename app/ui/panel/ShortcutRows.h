// ShortcutRows: the lines of the settings' "Keyboard shortcuts" list, as texts: which key
// combination each hot key is registered with ("Ctrl-Opt-B"), or "Unavailable", with the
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
    std::string shortForm;  // "Ctrl-Opt-B", "Ctrl-Shift-Cmd-Arrows" or "Unavailable"
    std::string spoken;     // "Control-Option-B", "Control-Command-Shift-Arrow keys" or "unavailable"
    bool available = false;

    /// What assistive technology reads for the row: the label, ", " and the spoken form.
    std::string accessibleText() const { return label + ", " + spoken; }
    friend bool operator==(const ShortcutRow&, const ShortcutRow&) = default;
};

/// One row for `key` registered with `modifiers` (none: not registered).
ShortcutRow shortcutRow(std::string label, const std::string& key, std::optional<std::uint32_t> modifiers);

/// The rows for the registered hot keys: "Compact or expand", then "Move panel" or one row
/// per movement key ("Move left", …).
std::vector<ShortcutRow> shortcutRows(const std::map<PanelShortcut, std::uint32_t>& modifiers);

/// The key's name: "B", "Left", "Right", "Up", "Down".
std::string keyName(PanelShortcut shortcut);

}  // namespace vantorel
