/*
 * Turns the fixed English texts the model produces into the desktop's language when they are
 * shown. The table serves the translation tools: nothing reads it at run time, which is why it is
 * marked unused, and QT_TRANSLATE_NOOP leaves each string as it is while lupdate collects it under
 * the context "vantorel::Model". The lookup function then asks Qt for a text under that same
 * context. Table and lookup meet only through the context name and the exact wording, so a text
 * reworded in the model must be reworded in the table too, or its translation is no longer found
 * and the English shows.
 */
#include "app/ui/panel/ModelTexts.h"

#include <QCoreApplication>

namespace vantorel {

namespace {

// The model's fixed texts, marked for Qt Linguist (lupdate reads them from here).
[[maybe_unused]] constexpr const char* modelTexts[] = {
    QT_TRANSLATE_NOOP("vantorel::Model", "Ready"),
    QT_TRANSLATE_NOOP("vantorel::Model", "Quality lowered for the helper's connection"),
    QT_TRANSLATE_NOOP("vantorel::Model",
                      "The server is not starting new sessions right now (it is about to restart). Try again in a "
                      "few minutes."),
    QT_TRANSLATE_NOOP("vantorel::Model", "Session ended"),
    QT_TRANSLATE_NOOP("vantorel::Model", "Connecting"),
    QT_TRANSLATE_NOOP("vantorel::Model", "Starting sharing…"),
    QT_TRANSLATE_NOOP("vantorel::Model", "Starting screen capture…"),
    QT_TRANSLATE_NOOP("vantorel::Model", "Connected"),
    QT_TRANSLATE_NOOP("vantorel::Model", "Ending"),
    QT_TRANSLATE_NOOP("vantorel::Model", "Connection lost. Reconnecting"),
    QT_TRANSLATE_NOOP("vantorel::Model", "Media connection lost. Reconnecting"),
    QT_TRANSLATE_NOOP("vantorel::Model", "Sharing"),
    QT_TRANSLATE_NOOP("vantorel::Model", "Reconnecting"),
    QT_TRANSLATE_NOOP("vantorel::Model", "Waiting"),
    QT_TRANSLATE_NOOP("vantorel::Model", "Helper connected"),
    QT_TRANSLATE_NOOP("vantorel::Model", "Waiting for helper"),
    QT_TRANSLATE_NOOP("vantorel::Model", "Checking account…"),
    QT_TRANSLATE_NOOP("vantorel::Model", "Finish signing in in your browser."),
    QT_TRANSLATE_NOOP("vantorel::Model", "Sign in to start a session."),
    QT_TRANSLATE_NOOP("vantorel::Model", "Sign-in expired. Sign in again."),
    QT_TRANSLATE_NOOP("vantorel::Model", "Could not open your browser. Try again."),
    QT_TRANSLATE_NOOP("vantorel::Model", "Connection lost before sharing could start."),
    QT_TRANSLATE_NOOP("vantorel::Model", "Could not copy the invite."),
    QT_TRANSLATE_NOOP("vantorel::Model", "Allow microphone access in your desktop's privacy settings, then restart Share audio."),
    QT_TRANSLATE_NOOP("vantorel::Model", "No microphone found. Connect or select an input device."),
    QT_TRANSLATE_NOOP("vantorel::Model", "Microphone input changed. Check the input device and restart Share audio."),
    QT_TRANSLATE_NOOP("vantorel::Model", "Microphone format could not be converted. Restart Share audio."),
    QT_TRANSLATE_NOOP("vantorel::Model", "System sound format could not be converted. Restart Share audio."),
    QT_TRANSLATE_NOOP("vantorel::Model", "Could not read system sound. Restart Share audio."),
    QT_TRANSLATE_NOOP("vantorel::Model", "Audio buffering failed. Restart Share audio."),
    QT_TRANSLATE_NOOP("vantorel::Model", "Audio fell behind. Check your network and restart Share audio."),
    QT_TRANSLATE_NOOP("vantorel::Model", "Audio connection lost. Check your network and restart Share audio."),
    QT_TRANSLATE_NOOP("vantorel::Model", "Audio sharing failed. Restart Share audio."),
    QT_TRANSLATE_NOOP("vantorel::Model", "System sound capture failed. Restart Share audio."),
    QT_TRANSLATE_NOOP("vantorel::Model", "Microphone capture failed. Check the input device and restart Share audio."),
    QT_TRANSLATE_NOOP("vantorel::Model", "System audio capture failed."),
    QT_TRANSLATE_NOOP("vantorel::Model", "Could not connect to PulseAudio"),
    QT_TRANSLATE_NOOP("vantorel::Model", "Compact or expand"),
    QT_TRANSLATE_NOOP("vantorel::Model", "Move panel"),
    QT_TRANSLATE_NOOP("vantorel::Model", "Move left"),
    QT_TRANSLATE_NOOP("vantorel::Model", "Move right"),
    QT_TRANSLATE_NOOP("vantorel::Model", "Move up"),
    QT_TRANSLATE_NOOP("vantorel::Model", "Move down"),
    QT_TRANSLATE_NOOP("vantorel::Model", "Unavailable"),
    QT_TRANSLATE_NOOP("vantorel::Model", "unavailable"),
    QT_TRANSLATE_NOOP("vantorel::Model", "Arrow keys"),
    QT_TRANSLATE_NOOP("vantorel::Model", "Ctrl+Alt+B is unavailable."),
    QT_TRANSLATE_NOOP("vantorel::Model", "Move panel: use Ctrl+Super+Shift+Arrows."),
    QT_TRANSLATE_NOOP("vantorel::Model", "Move panel unavailable: Ctrl+Alt+Arrows and Ctrl+Super+Shift+Arrows."),
    QT_TRANSLATE_NOOP("vantorel::Model", "Move Left: use Ctrl+Super+Shift+Left."),
    QT_TRANSLATE_NOOP("vantorel::Model", "Move Left unavailable: Ctrl+Alt+Left and Ctrl+Super+Shift+Left."),
    QT_TRANSLATE_NOOP("vantorel::Model", "Move Right: use Ctrl+Super+Shift+Right."),
    QT_TRANSLATE_NOOP("vantorel::Model", "Move Right unavailable: Ctrl+Alt+Right and Ctrl+Super+Shift+Right."),
    QT_TRANSLATE_NOOP("vantorel::Model", "Move Up: use Ctrl+Super+Shift+Up."),
    QT_TRANSLATE_NOOP("vantorel::Model", "Move Up unavailable: Ctrl+Alt+Up and Ctrl+Super+Shift+Up."),
    QT_TRANSLATE_NOOP("vantorel::Model", "Move Down: use Ctrl+Super+Shift+Down."),
    QT_TRANSLATE_NOOP("vantorel::Model", "Move Down unavailable: Ctrl+Alt+Down and Ctrl+Super+Shift+Down."),
    QT_TRANSLATE_NOOP("vantorel::Model", "Ctrl+Alt+B"),
    QT_TRANSLATE_NOOP("vantorel::Model", "Ctrl+Super+Shift+B"),
    QT_TRANSLATE_NOOP("vantorel::Model", "Control+Alt+B"),
    QT_TRANSLATE_NOOP("vantorel::Model", "Control+Super+Shift+B"),
    QT_TRANSLATE_NOOP("vantorel::Model", "Ctrl+Alt+Arrows"),
    QT_TRANSLATE_NOOP("vantorel::Model", "Ctrl+Super+Shift+Arrows"),
    QT_TRANSLATE_NOOP("vantorel::Model", "Control+Alt+Arrows"),
    QT_TRANSLATE_NOOP("vantorel::Model", "Control+Super+Shift+Arrows"),
    QT_TRANSLATE_NOOP("vantorel::Model", "Ctrl+Alt+Left"),
    QT_TRANSLATE_NOOP("vantorel::Model", "Ctrl+Super+Shift+Left"),
    QT_TRANSLATE_NOOP("vantorel::Model", "Control+Alt+Left"),
    QT_TRANSLATE_NOOP("vantorel::Model", "Control+Super+Shift+Left"),
    QT_TRANSLATE_NOOP("vantorel::Model", "Ctrl+Alt+Right"),
    QT_TRANSLATE_NOOP("vantorel::Model", "Ctrl+Super+Shift+Right"),
    QT_TRANSLATE_NOOP("vantorel::Model", "Control+Alt+Right"),
    QT_TRANSLATE_NOOP("vantorel::Model", "Control+Super+Shift+Right"),
    QT_TRANSLATE_NOOP("vantorel::Model", "Ctrl+Alt+Up"),
    QT_TRANSLATE_NOOP("vantorel::Model", "Ctrl+Super+Shift+Up"),
    QT_TRANSLATE_NOOP("vantorel::Model", "Control+Alt+Up"),
    QT_TRANSLATE_NOOP("vantorel::Model", "Control+Super+Shift+Up"),
    QT_TRANSLATE_NOOP("vantorel::Model", "Ctrl+Alt+Down"),
    QT_TRANSLATE_NOOP("vantorel::Model", "Ctrl+Super+Shift+Down"),
    QT_TRANSLATE_NOOP("vantorel::Model", "Control+Alt+Down"),
    QT_TRANSLATE_NOOP("vantorel::Model", "Control+Super+Shift+Down"),
    QT_TRANSLATE_NOOP("vantorel::Model", "Control+Alt+Arrow keys"),
    QT_TRANSLATE_NOOP("vantorel::Model", "Control+Super+Shift+Arrow keys"),
};

}  // namespace

// The whole text is the key, compared character for character, so case, full stops and the single
// "…" character count: "Unavailable" and "unavailable" are two entries, and "Connecting." would
// not find "Connecting". A caller that shows two model texts in a row has to translate them one by
// one and join the results, as PanelView does for the control prompt and its advice, because the
// joined sentence would be a different key. A text without a translation comes back in English, so
// the result can be shown without a check, but a forgotten entry gives no error either.
QString modelText(const std::string& text) {
    // This call passes a variable, so lupdate cannot learn the texts from here and depends on the
    // table above. The source is read as UTF-8, so the std::string must hold UTF-8 too; entries
    // such as "Starting sharing…" contain a character outside ASCII. c_str() ends at the first
    // null byte, and its pointer is needed only during the call, because the returned QString
    // holds its own characters. The lookup uses the translators installed at this moment: a
    // QString kept from an earlier call does not follow a later change of language and has to be
    // asked for again.
    return QCoreApplication::translate("vantorel::Model", text.c_str());
}

}  // namespace vantorel
