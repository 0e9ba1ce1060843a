/*
 * Turns the registered modifier masks into display rows and shortens the matching notices.
 * shortcutRows looks up each key in the map and has shortcutRow word it, merging the movement keys
 * when their masks agree. condensedNotices does a similar merge on finished sentences, which it
 * recognises by rebuilding their exact text. Both take the key names from keyName, so a change
 * there affects rows and notices alike.
 */
#include "app/ui/panel/ShortcutRows.h"

#include <algorithm>
#include <cctype>

namespace vantorel {

// The switch has no default, so compilers can warn when a new enumerator lacks a case; a value
// outside the enumeration gives an empty name.
std::string keyName(PanelShortcut shortcut) {
    switch (shortcut) {
    case PanelShortcut::compact:
        return "B";
    case PanelShortcut::left:
        return "Left";
    case PanelShortcut::right:
        return "Right";
    case PanelShortcut::up:
        return "Up";
    case PanelShortcut::down:
        return "Down";
    case PanelShortcut::pointer:
        return "P";
    case PanelShortcut::stopControl:
        return "X";
    }
    return {};
}

// Starts as an unavailable row and returns it unchanged without modifiers. ctrlAltMask selects the
// Ctrl+Alt wording; any other mask is worded as Ctrl+Super+Shift, so callers should pass no third
// combination.
ShortcutRow shortcutRow(std::string label, const std::string& key, std::optional<std::uint32_t> modifiers) {
    ShortcutRow row{std::move(label), "Unavailable", "unavailable", false};
    if (!modifiers) return row;
    // The joint key reads "Arrows" on screen but "Arrow keys" when spoken.
    const std::string spokenKey = key == "Arrows" ? "Arrow keys" : key;
    row.available = true;
    if (*modifiers == ctrlAltMask) {
        row.shortForm = "Ctrl+Alt+" + key;
        row.spoken = "Control+Alt+" + spokenKey;
    } else {
        row.shortForm = "Ctrl+Super+Shift+" + key;
        row.spoken = "Control+Super+Shift+" + spokenKey;
    }
    return row;
}

namespace {

// The notice of `kind` for one movement key, as the hot keys word it.
std::string movementNotice(bool fellBack, const std::string& label, const std::string& key) {
    if (fellBack) return label + ": use Ctrl+Super+Shift+" + key + ".";
    return label + " unavailable: Ctrl+Alt+" + key + " and Ctrl+Super+Shift+" + key + ".";
}

}  // namespace

// Matching is by whole text, so movementNotice must word a notice exactly as the hot keys do, or
// the lines stay separate.
std::vector<std::string> condensedNotices(const std::vector<std::string>& notices) {
    constexpr PanelShortcut moves[] = {PanelShortcut::left, PanelShortcut::right, PanelShortcut::up,
                                       PanelShortcut::down};
    std::vector<std::string> lines = notices;
    // One pass for each kind of notice. Three keys that fell back and one that is unavailable
    // complete neither set, so those four lines stay.
    for (const bool fellBack : {true, false}) {
        std::vector<std::string> each;
        for (PanelShortcut shortcut : moves)
            each.push_back(movementNotice(fellBack, "Move " + keyName(shortcut), keyName(shortcut)));
        const bool all = std::all_of(each.begin(), each.end(), [&](const std::string& notice) {
            return std::find(lines.begin(), lines.end(), notice) != lines.end();
        });
        if (!all) continue;
        // Always finds a line, since all four were just found. It is overwritten before the
        // erasing, and its new text matches none of the four, so it survives in the first one's
        // place.
        auto first = std::find_first_of(lines.begin(), lines.end(), each.begin(), each.end());
        *first = movementNotice(fellBack, "Move panel", "Arrows");
        std::erase_if(lines, [&](const std::string& line) {
            return std::find(each.begin(), each.end(), line) != each.end();
        });
    }
    return lines;
}

std::vector<ShortcutRow> shortcutRows(const std::map<PanelShortcut, std::uint32_t>& modifiers) {
    auto registered = [&](PanelShortcut shortcut) -> std::optional<std::uint32_t> {
        auto found = modifiers.find(shortcut);
        // A missing key must stay distinct from a registered mask, as it makes the row
        // unavailable.
        if (found == modifiers.end()) return std::nullopt;
        return found->second;
    };
    std::vector<ShortcutRow> rows;
    rows.push_back(
        shortcutRow("Compact or expand", keyName(PanelShortcut::compact), registered(PanelShortcut::compact)));

    constexpr PanelShortcut moves[] = {PanelShortcut::left, PanelShortcut::right, PanelShortcut::up,
                                       PanelShortcut::down};
    const auto left = registered(PanelShortcut::left);
    // Requires left to be registered: with no movement key registered the masks would all compare
    // equal, yet four unavailable rows are shown.
    const bool shared =
        left && std::all_of(std::begin(moves), std::end(moves), [&](PanelShortcut s) { return registered(s) == left; });
    if (shared) {
        rows.push_back(shortcutRow("Move panel", "Arrows", left));
    } else {
        for (PanelShortcut shortcut : moves) {
            std::string name = keyName(shortcut);
            std::string lower = name;
            // Taken as unsigned char because std::tolower is undefined for negative values other
            // than EOF.
            std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
            rows.push_back(shortcutRow("Move " + lower, name, registered(shortcut)));
        }
    }
    // Only where the shell binds it (a host that draws the helper's pointer).
    if (const auto pointer = registered(PanelShortcut::pointer)) {
        rows.push_back(shortcutRow("Hide or show the helper's pointer", keyName(PanelShortcut::pointer), pointer));
    }
    // Only where the shell binds it (a host that can be controlled).
    if (const auto stop = registered(PanelShortcut::stopControl)) {
        rows.push_back(shortcutRow("Stop remote control", keyName(PanelShortcut::stopControl), stop));
    }
    return rows;
}

}  // namespace vantorel
