// PanelWarning: the panel's warning banner. A server warning is a title alone; a warning
// about shared sound (`audio`) carries the failure's text as its detail and is cleared or
// replaced by the model's audio handling.
#pragma once

#include "core/models/AudioSource.h"

#include <optional>
#include <string>

namespace vantorel {

struct PanelWarning {
    std::string title;
    std::optional<std::string> detail;
    bool audio = false;

    /// A plain server warning: the text as title, no detail, not about sound.
    static PanelWarning server(std::string text);
    /// The banner for sound that stopped: a title telling the host what to do for `source`
    /// (none: all shared sound) and `message`, the message as detail.
    static PanelWarning audioStopped(std::optional<AudioSource> source, std::string message);

    friend bool operator==(const PanelWarning&, const PanelWarning&) = default;
};

}  // namespace vantorel
