// CompactStatus: the short status the compact panel shows, with its longer description
// (for a tooltip or an accessibility label), derived from the model's status fields.
#pragma once

#include <optional>
#include <string>

namespace vantorel {

struct CompactStatus {
    std::string text;
    std::string description;

    /// "Reconnecting" while a channel reconnects; while connected, the status itself until
    /// sharing runs, then "Connected" or "Waiting" by the helper's presence; otherwise the status.
    static CompactStatus of(const std::string& status, bool connected, bool sharing,
                            std::optional<bool> helperConnected);

    friend bool operator==(const CompactStatus&, const CompactStatus&) = default;
};

}  // namespace vantorel
