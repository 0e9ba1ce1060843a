/*
 * Builds the warnings for the panel: a server text is used as it stands, while a stopped audio
 * share gets a title that tells the person what to do. That title is chosen by comparing the
 * message with known wordings, and the audio source decides only when none of them fits. The
 * wordings must therefore match their origin letter by letter; a changed one silently falls
 * through to the general titles.
 */
#include "app/model/PanelWarning.h"

#include <array>
#include <string_view>

namespace vantorel {

namespace {

// substr() shortens the count to what is there, so a text shorter than the prefix just compares
// unequal.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

template <std::size_t N>
bool isOneOf(std::string_view text, const std::array<std::string_view, N>& candidates) {
    for (std::string_view candidate : candidates) {
        if (text == candidate) {
            return true;
        }
    }
    return false;
}

// Tests run from specific to general and the first match wins. Prefix tests serve messages that
// may carry further detail, equality tests those with fixed wording.
std::string audioStoppedTitle(std::optional<AudioSource> source, std::string_view message) {
    // The messages are those of the capture controller, the PCM encoder and the connection.
    if (startsWith(message, "Microphone permission is required.")) {
        return "Allow microphone access in your desktop's privacy settings, then restart Share audio.";
    }
    if (message == "No microphone input is available.") {
        return "No microphone found. Connect or select an input device.";
    }
    if (message == "The microphone configuration changed.") {
        return "Microphone input changed. Check the input device and restart Share audio.";
    }
    constexpr std::array<std::string_view, 3> conversion = {
        "System audio is missing its PCM format.", "Could not convert the audio format.", "Audio conversion failed."};
    if (isOneOf(message, conversion)) {
        // Only a known microphone source is named as such; an absent source reads as "System
        // sound" here.
        return std::string(source == AudioSource::microphone ? "Microphone" : "System sound") +
               " format could not be converted. Restart Share audio.";
    }
    // The prefix ends at the open parenthesis, so any detail inside it is accepted.
    if (message == "The system audio buffer is invalid." || startsWith(message, "Could not read system audio (")) {
        return "Could not read system sound. Restart Share audio.";
    }
    if (message == "Could not allocate a microphone buffer." || message == "The audio buffer is too large.") {
        return "Audio buffering failed. Restart Share audio.";
    }
    if (startsWith(message, "Audio stopped because transmission fell behind")) {
        return "Audio fell behind. Check your network and restart Share audio.";
    }
    if (startsWith(message, "Audio connection failed:") || startsWith(message, "Audio transmission interrupted:")) {
        return "Audio connection lost. Check your network and restart Share audio.";
    }
    // From here the message was not recognised and the source decides; an empty one must return
    // before it is dereferenced below.
    if (!source) {
        return "Audio sharing failed. Restart Share audio.";
    }
    if (*source == AudioSource::system) {
        return "System sound capture failed. Restart Share audio.";
    }
    return "Microphone capture failed. Check the input device and restart Share audio.";
}

}  // namespace

// The text becomes the title, with no separate message behind it.
PanelWarning PanelWarning::server(std::string text) { return PanelWarning{std::move(text), std::nullopt, false}; }

PanelWarning PanelWarning::audioStopped(std::optional<AudioSource> source, std::string message) {
    // The title is made first because the next line moves the message away; the original wording
    // is kept beside the title.
    std::string title = audioStoppedTitle(source, message);
    return PanelWarning{std::move(title), std::move(message), true};
}

}  // namespace vantorel
