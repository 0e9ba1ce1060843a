// vantorel-host: the host program for a terminal. Shares this X display with a helper who
// joins through an invite link in a browser; see `vantorel-host --help`.
#include "app/capture/screen/StreamError.h"
#include "app/capture/screen/x11/X11ScreenCapture.h"
#include "app/host/HostRuntime.h"
#include "app/host/ServerSetting.h"
#include "app/signin/DeviceTokenFiles.h"
#include "app/terminal/TerminalBrowserOpener.h"
#include "app/terminal/TerminalDisplayChooser.h"
#include "app/terminal/TerminalHost.h"
#include "app/terminal/TerminalOptions.h"
#include "app/terminal/TerminalOutput.h"
#include "app/terminal/TokenInput.h"
#include "core/models/ErrorText.h"

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <variant>
#include <vector>

using namespace vantorel;

namespace {

// The cast is needed because a scoped enum does not convert to the int that exit() and main()
// take.
int code(ExitCode exit) { return static_cast<int>(exit); }

// Reads the token, checks its form and writes it under options.server. Each way out reports
// through output.exit() and returns the same code, so the last event and the process's exit status
// agree.
int storeToken(const TerminalOptions& options, TerminalOutput& output) {
    // The 64 bytes beyond the longest token leave room for white space and the line break around
    // it. Longer input gives none and is refused below with the same text as a malformed token.
    const std::optional<std::string> input = readTokenInput(stdin, DeviceTokenFiles::maxTokenBytes + 64);
    const std::optional<std::string> token = input ? deviceTokenFromInput(*input) : std::nullopt;
    if (!token) {
        output.exit(code(ExitCode::failure),
                    "Standard input holds no device token (expected one line of letters, digits and -._~+/).");
        return code(ExitCode::failure);
    }
    // Finding the files and writing them both sit in the try, so an exception from either becomes
    // a failure event carrying its text.
    try {
        const DeviceTokenFiles& files = DeviceTokenFiles::standard();
        files.write(options.server, token);
        output.exit(code(ExitCode::ended),
                    "Stored the device token for " + options.server + " in " + files.directory().string() + ".");
    } catch (...) {
        output.exit(code(ExitCode::failure),
                    "Could not store the device token: " + errorDescription(std::current_exception()));
        return code(ExitCode::failure);
    }
    return code(ExitCode::ended);
}

// The monitors of $DISPLAY, or the error text to show.
std::variant<std::vector<DisplayInfo>, std::string> listDisplays() {
    // This text stands until the callback replaces it, so a callback that has not run by the
    // return shows as an error, not as an empty list. The callback holds result by reference and
    // must not run after this function has returned.
    std::variant<std::vector<DisplayInfo>, std::string> result = std::string("Could not list the monitors.");
    X11ScreenCapture platform;
    platform.shareableContent([&result](std::error_code error, ShareableContent content) {
        if (error) {
            // An empty DISPLAY counts as unset. With DISPLAY=:1 the text starts "Cannot use the X
            // display :1: " and ends with the error's own message.
            const char* display = std::getenv("DISPLAY");
            result = (display && *display) ? "Cannot use the X display " + std::string(display) + ": " + error.message()
                                           : std::string("No X display to share: DISPLAY is not set.");
        } else {
            result = std::move(content.displays);
        }
    });
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    TerminalOptions options;
    const ServerSetting configured = ServerSetting::load();
    try {
        options = parseTerminalOptions({argv + 1, argv + argc}, configured.server);
    } catch (const UsageError& error) {
        // No TerminalOutput exists yet, since its mode comes from the options that failed to
        // parse. The message is therefore plain text on standard error even when JSON was asked
        // for.
        std::fprintf(stderr, "vantorel-host: %s\nTry vantorel-host --help.\n", error.what());
        return code(ExitCode::usage);
    }
    if (options.help) {
        std::fputs(terminalUsage().c_str(), stdout);
        return code(ExitCode::ended);
    }
    const std::unique_ptr<TerminalOutput> background = TerminalOutput::background(options.json);
    TerminalOutput& output = *background;
    // Whatever is still queued when the host is done gets a moment to reach the reader.
    struct FlushAtExit {
        TerminalOutput& output;
        // Declared after background and so destroyed before it: the flush runs on each return
        // below while the output still exists, and a reader that has stopped delays the exit by
        // two seconds at most.
        ~FlushAtExit() { output.flush(std::chrono::seconds(2)); }
    } flushAtExit{output};
    // Problems in the configuration are worth a warning only when its server was not overridden on
    // the command line.
    if (!options.serverGiven) {
        for (const std::string& problem : configured.problems) output.note("warning", "Ignored " + problem);
    }
    if (options.storeTokenFromStdin) return storeToken(options, output);

    const ScreenSource source = resolveScreenSource(options.screenSource);
    // Stays 0 for the portal, where no monitor is picked here; the chooser is built with it either
    // way.
    std::size_t pickedDisplay = 0;
    if (source == ScreenSource::portal) {
        // The desktop's own dialog picks the monitor when sharing starts.
        if (options.display) {
            output.exit(code(ExitCode::usage),
                        "--display names an X11 monitor; through the desktop portal the monitor is picked in the "
                        "desktop's dialog.");
            return code(ExitCode::usage);
        }
        if (!options.privateWindows.empty()) {
            output.exit(code(ExitCode::usage),
                        "--private-window applies on X11 only: the desktop portal's picture is the compositor's.");
            return code(ExitCode::usage);
        }
    } else {
        // The monitor is checked before anything starts, so a wrong name fails at once.
        const auto displays = listDisplays();
        // Monitors that cannot be listed exit with failure; a choice that does not fit the list
        // exits with usage, as a mistake in the arguments.
        if (const auto* error = std::get_if<std::string>(&displays)) {
            output.exit(code(ExitCode::failure), *error);
            return code(ExitCode::failure);
        }
        const auto picked = pickDisplay(std::get<std::vector<DisplayInfo>>(displays), options.display);
        if (const auto* error = std::get_if<std::string>(&picked)) {
            output.exit(code(ExitCode::usage), *error);
            return code(ExitCode::usage);
        }
        pickedDisplay = std::get<std::size_t>(picked);
    }

    int exit = code(ExitCode::failure);
    {
        // The runtime and the host work on io, so they are declared after it and destroyed before
        // it. The block ends them while output, which the host and the browser opener use, is
        // still alive.
        boost::asio::io_context io;
        HostRuntime::Options runtimeOptions;
        runtimeOptions.server = options.server;
        runtimeOptions.screenSource = source;
        runtimeOptions.chooser = std::make_shared<TerminalDisplayChooser>(io.get_executor(), pickedDisplay);
        runtimeOptions.systemSound = options.systemSound;
        runtimeOptions.microphone = options.microphone;
        runtimeOptions.pointerOverlay = options.pointer;
        // Without --allow-control the sessions do not even offer control.
        runtimeOptions.remoteControl = options.allowControl;
        runtimeOptions.services.browser =
            std::make_shared<TerminalBrowserOpener>(io.get_executor(), options.openBrowser, output);
        HostRuntime runtime(io.get_executor(), std::move(runtimeOptions));
        // Windows are marked private before host.run(), so the model knows them before the host
        // starts its work.
        for (const std::uint32_t window : options.privateWindows) runtime.model()->keepWindowPrivate({window, {}});
        TerminalHost::Settings settings;
        settings.shareAudio = options.shareAudio();
        TerminalHost host(io, runtime, output, settings);
        exit = host.run();
    }
    return exit;
}
