/*
 * Maps each published model field to a fixed text name through one switch, with an empty result
 * for values that name no field.
 */
#include "app/model/ModelField.h"

namespace vantorel {

// The views refer to string literals, so they stay valid for the whole run and callers need not
// copy them. Nothing is allocated, which fits the noexcept promise. A newly added enumerator needs
// its own case here, or its name comes back empty.
std::string_view modelFieldName(ModelField field) noexcept {
    switch (field) {
    case ModelField::browserURL:
        return "browserURL";
    case ModelField::signingIn:
        return "signingIn";
    case ModelField::account:
        return "account";
    case ModelField::checkingAccount:
        return "checkingAccount";
    case ModelField::retryAccount:
        return "retryAccount";
    case ModelField::accountMessage:
        return "accountMessage";
    case ModelField::shareAudio:
        return "shareAudio";
    case ModelField::draft:
        return "draft";
    case ModelField::active:
        return "active";
    case ModelField::connected:
        return "connected";
    case ModelField::helperConnected:
        return "helperConnected";
    case ModelField::sharing:
        return "sharing";
    case ModelField::ending:
        return "ending";
    case ModelField::sending:
        return "sending";
    case ModelField::status:
        return "status";
    case ModelField::invite:
        return "invite";
    case ModelField::inviteCopied:
        return "inviteCopied";
    case ModelField::messages:
        return "messages";
    case ModelField::error:
        return "error";
    case ModelField::warning:
        return "warning";
    case ModelField::needsScreenRecordingPermission:
        return "needsScreenRecordingPermission";
    case ModelField::shortcutModifiers:
        return "shortcutModifiers";
    case ModelField::shortcutNotices:
        return "shortcutNotices";
    case ModelField::countdown:
        return "countdown";
    case ModelField::compact:
        return "compact";
    case ModelField::choosingDisplay:
        return "choosingDisplay";
    case ModelField::showHelperPointer:
        return "showHelperPointer";
    case ModelField::helperPointerHidden:
        return "helperPointerHidden";
    case ModelField::helperPointing:
        return "helperPointing";
    case ModelField::helperDrawing:
        return "helperDrawing";
    case ModelField::linkLowered:
        return "linkLowered";
    case ModelField::control:
        return "control";
    case ModelField::privateWindows:
        return "privateWindows";
    // Listed although it has no name, so that the switch covers it without a default label; a
    // compiler that warns about unhandled enumerators can then point out a forgotten field.
    case ModelField::count:
        break;
    }
    // Reached for count and for a value cast from outside the enumeration; callers get an empty
    // view, not an error.
    return {};
}

}  // namespace vantorel
