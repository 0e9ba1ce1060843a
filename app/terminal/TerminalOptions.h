// The terminal host's command line: what `vantorel-host` was asked to do, parsed without side
// effects, and its help text with the exit codes.
#pragma once

#include "app/host/DefaultServer.h"
#include "app/host/ScreenSource.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantorel {

// The process's exit codes.
enum class ExitCode : int {
    ended = 0,         // the session ended (by a signal, the server or its deadline), or the host
                       // was stopped before a session began, or a token was stored
    failure = 1,       // the session could not start or failed, or the server did not confirm the end
    usage = 2,         // a bad command line or display choice
    signInNeeded = 3,  // no usable device token and the browser sign-in did not complete, or the
                       // server refused the token
};

struct TerminalOptions {
    static constexpr const char* defaultServer = vantorel::defaultServer;

    std::string server = defaultServer;
    // --server was given (else `server` is the configured one, ServerSetting).
    bool serverGiven = false;
    // A RandR monitor name or a 1-based position; none: the only monitor.
    std::optional<std::string> display;
    // --screen-source: X11 or the desktop portal; automatic follows the session.
    ScreenSource screenSource = ScreenSource::automatic;
    bool systemSound = false;
    bool microphone = false;
    bool openBrowser = true;
    /// Draws the helper's pointer and ink over the shared monitor (X11); --no-pointer turns it off.
    bool pointer = true;
    /// --allow-control: the helper may ask to control this computer, and is asked about on the
    /// terminal each time ("Allow? [y/N]"). Without it the session offers no control (X11).
    bool allowControl = false;
    /// --private-window ID (repeatable): X11 windows painted neutrally in every frame.
    std::vector<std::uint32_t> privateWindows;
    bool json = false;
    bool storeTokenFromStdin = false;
    bool help = false;

    // Sound is shared when either source is asked for.
    bool shareAudio() const { return systemSound || microphone; }
};

// A command line that cannot be followed; what() says why.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Parses the arguments after the program name. Throws UsageError for an unknown option, a
// missing or repeated value, or a server address that is not a valid https origin (or http on
// loopback).
/// `configuredServer` is the server used without --server (ServerSetting::load()).
TerminalOptions parseTerminalOptions(const std::vector<std::string>& arguments,
                                     const std::string& configuredServer = TerminalOptions::defaultServer);

// The --help text.
std::string terminalUsage();

}  // namespace vantorel
