// ModelField: the published fields of AppModel, one name each, so that an observer can tell
// which of them changed. `count` is not a field.
#pragma once

#include <bitset>
#include <cstddef>
#include <string_view>

namespace vantorel {

enum class ModelField : std::size_t {
    browserURL,
    signingIn,
    account,
    checkingAccount,
    retryAccount,
    accountMessage,
    shareAudio,
    draft,
    active,
    connected,
    helperConnected,
    sharing,
    ending,
    sending,
    status,
    invite,
    inviteCopied,
    messages,
    error,
    warning,
    needsScreenRecordingPermission,
    shortcutModifiers,
    shortcutNotices,
    countdown,
    compact,
    choosingDisplay,
    showHelperPointer,
    helperPointerHidden,
    helperPointing,
    helperDrawing,
    linkLowered,
    control,
    privateWindows,
    count
};

inline constexpr std::size_t modelFieldCount = static_cast<std::size_t>(ModelField::count);

/// A set of published fields.
class ModelChanges {
public:
    void insert(ModelField field) { bits_.set(static_cast<std::size_t>(field)); }
    bool contains(ModelField field) const { return bits_.test(static_cast<std::size_t>(field)); }
    bool empty() const { return bits_.none(); }
    std::size_t size() const { return bits_.count(); }
    void clear() { bits_.reset(); }
    friend bool operator==(const ModelChanges&, const ModelChanges&) = default;

private:
    std::bitset<modelFieldCount> bits_;
};

/// The field's name as AppModel spells its accessor ("browserURL", "needsScreenRecordingPermission").
std::string_view modelFieldName(ModelField field) noexcept;

}  // namespace vantorel
