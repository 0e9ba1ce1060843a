// AppModelServices: what AppModel is given at construction besides its executors and the
// server address: the device token store, browser sign-in, the account lookup, the capture
// controller, the desktop services it asks for (clipboard, browser, system settings, the
// application's visibility) and the options of every HostConnection it creates. Any of them
// may be replaced by a substitute that behaves the same; withDefaults() fills the empty ones.
#pragma once

#include "app/capture/controller/CaptureController.h"
#include "core/account/DesktopAccount.h"
#include "core/connection/ConnectionOptions.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vantorel {

class BrowserOpener;
class InputInjector;
class PointerOverlay;

struct AppModelServices {
    /// The stored device token for a server, or none. May throw (its text is shown).
    using ReadToken = std::function<std::optional<std::string>(const std::string& server)>;
    /// Stores a token for a server, or removes the stored one when given none. May throw.
    using WriteToken = std::function<void(const std::string& server, const std::optional<std::string>& token)>;
    /// Receives the sign-in page's URL while a browser sign-in waits for it, later none.
    using UrlUpdate = std::function<void(const std::optional<std::string>& url)>;
    /// A browser sign-in for a server; yields the device token. May throw.
    using Login = std::function<boost::asio::awaitable<std::string>(std::string server, UrlUpdate update)>;
    /// The account a token belongs to; none when the server refuses the token. May throw.
    using Lookup =
        std::function<boost::asio::awaitable<std::optional<DesktopAccount>>(std::string server, std::string token)>;
    /// Puts plain text on the clipboard; false when refused.
    using CopyText = std::function<bool(const std::string& text)>;
    /// Opens the system's screen sharing privacy settings; false when refused.
    using OpenSettings = std::function<bool()>;
    using ShellAction = std::function<void()>;

    // Default: DeviceTokenFiles::standard().
    ReadToken readToken;
    WriteToken writeToken;
    // Default: BrowserLogin::signIn with `browser`, the code exchanged through a HostConnection
    // for the server (on the network executor). Runs its loopback listener on the main executor.
    Login login;
    // Default: HostConnection(server).account(token) on the network executor.
    Lookup lookup;
    // Required: HostRuntime gives the controller over the X display with PulseAudio sound.
    std::shared_ptr<CaptureController> capture;
    // Default: none, so copying the invite fails ("Could not copy the invite.").
    CopyText copyText;
    // Opens the sign-in page (for the default login and reopenBrowser). Default: xdg-open.
    std::shared_ptr<BrowserOpener> browser;
    // Default: none (refused).
    OpenSettings openScreenRecordingSettings;
    // Hide, and show and bring to the front, the application's window. Default: nothing.
    ShellAction hideApplication;
    ShellAction showApplication;
    // Used for every HostConnection the model creates (sessions, sign-in, lookup).
    ConnectionOptions connection;
    // Draws the helper's pointer and ink over the shared display. Default: none, and then the
    // sessions do not declare the pointer extension (the helper's page offers no drawing).
    std::shared_ptr<PointerOverlay> pointerOverlay;
    // Injects the helper's mouse and keyboard input while the person allows remote control.
    // Default: none, and then the sessions do not declare the extension (the helper's page
    // offers no control).
    std::shared_ptr<InputInjector> inputInjector;
    // How long the "copied" feedback of the invite shows.
    std::chrono::nanoseconds copyFeedbackDuration = std::chrono::seconds(2);

    /// These services with every empty operation filled with its default. Makes no I/O.
    AppModelServices withDefaults(const boost::asio::any_io_executor& mainExecutor,
                                  const boost::asio::any_io_executor& networkExecutor) const;
};

}  // namespace vantorel
