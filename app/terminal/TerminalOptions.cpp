/*
 * Turns the command line into a TerminalOptions value and holds the help text that describes the
 * same options. The parser walks the arguments once from left to right, with two small lambdas for
 * the options that take a value and the switches that take none. Values are checked as they are
 * met, but the server address waits until the loop is over, since it may come from the
 * configuration. A mistake leaves as a UsageError, so the caller gets no half-filled result. A new
 * option needs both a branch in the chain and its lines in the usage text.
 */
#include "app/terminal/TerminalOptions.h"

#include "core/models/ErrorText.h"
#include "core/models/ServerAddress.h"

#include <exception>

namespace vantorel {

// With `--display=2 --json` the result has display "2", json true, and the configured server with
// serverGiven still false.
TerminalOptions parseTerminalOptions(const std::vector<std::string>& arguments, const std::string& configuredServer) {
    TerminalOptions options;
    options.server = configuredServer;
    // A separate marker is needed because `server` already holds the configured address, so its
    // content cannot tell whether the option was given.
    bool& serverGiven = options.serverGiven;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string name = arguments[i];
        std::optional<std::string> inlineValue;
        // The split is at the first equals sign, so a value may hold more of them: `--display=a=b`
        // gives the name `--display` and the value `a=b`. An argument with a single dash stays
        // whole, so `-h=1` matches no branch and is refused.
        if (name.starts_with("--")) {
            if (const auto equals = name.find('='); equals != std::string::npos) {
                inlineValue = name.substr(equals + 1);
                name.resize(equals);
            }
        }
        // Takes the inline value, else consumes the next argument. Moving `i` keeps the loop from
        // reading that value as an option, so a branch must call this once at most: a second call
        // would swallow another argument. `--display=` counts as a given value that is empty.
        auto value = [&]() -> std::string {
            if (inlineValue) return *inlineValue;
            if (i + 1 >= arguments.size()) throw UsageError(name + " needs a value");
            return arguments[++i];
        };
        // Refusing an inline value keeps `--json=false` from switching the option on.
        auto flag = [&](bool& target) {
            if (inlineValue) throw UsageError(name + " takes no value");
            target = true;
        };
        if (name == "--server") {
            if (serverGiven) throw UsageError("--server is given twice");
            serverGiven = true;
            options.server = value();
        } else if (name == "--display") {
            if (options.display) throw UsageError("--display is given twice");
            options.display = value();
            // Reached by `--display=` or by an empty quoted argument; without it the optional
            // would be set, yet name no monitor.
            if (options.display->empty()) throw UsageError("--display needs a monitor name or number");
        } else if (name == "--screen-source") {
            // Kept in a local because value() may move `i`, and the error message needs the same
            // text again.
            const std::string text = value();
            const std::optional<ScreenSource> source = parseScreenSource(text);
            if (!source) throw UsageError("--screen-source must be auto, x11 or portal, not " + text);
            options.screenSource = *source;
        } else if (name == "--system-sound") {
            flag(options.systemSound);
        } else if (name == "--microphone") {
            flag(options.microphone);
        } else if (name == "--no-browser") {
            // flag() can only set its target to true, so a throwaway local receives that and the
            // default-on field is cleared afterwards. Going through flag() keeps the check for an
            // inline value.
            bool noBrowser = false;
            flag(noBrowser);
            options.openBrowser = false;
        } else if (name == "--no-pointer") {
            bool noPointer = false;
            flag(noPointer);
            options.pointer = false;
        } else if (name == "--allow-control") {
            flag(options.allowControl);
        } else if (name == "--private-window") {
            // As xwininfo and xdotool print it: 0x-prefixed hexadecimal, or decimal.
            const std::string text = value();
            // Receives how many characters stoul read. It is 0 after a failure, whether the text
            // has no number or one too large for unsigned long, so one test below covers both.
            std::size_t used = 0;
            unsigned long id = 0;
            try {
                // Base 0 takes the base from the prefix: 0x1a00003 and 27262979 give the same id.
                id = std::stoul(text, &used, 0);
            } catch (...) {
                used = 0;
            }
            // Comparing `used` with the length refuses trailing characters, as in `0x1a00003z`.
            // The upper bound makes the cast to 32 bits lossless. The minus sign needs its own
            // test because stoul accepts it and wraps: with a 64-bit unsigned long,
            // -18446744073709551615 would come out as 1 and pass the other tests.
            if (used == 0 || used != text.size() || id == 0 || id > 0xffffffffUL || text[0] == '-')
                throw UsageError("--private-window needs an X11 window id such as 0x1a00003, not " + text);
            options.privateWindows.push_back(static_cast<std::uint32_t>(id));
        } else if (name == "--json") {
            flag(options.json);
        } else if (name == "--store-token-from-stdin") {
            flag(options.storeTokenFromStdin);
        } else if (name == "--help" || name == "-h") {
            // Parsing goes on after this, so a later bad option or a bad server address still
            // throws even when help was asked for.
            options.help = true;
        } else {
            // Quotes the argument as typed, since `name` has lost its `=value` part. No branch has
            // taken a value here, so `i` still points at it.
            throw UsageError("unknown option " + arguments[i]);
        }
    }
    // The address object is built for its constructor's checks and then dropped. This runs without
    // --server too, so a bad configured address is also reported as a usage error, under the
    // option's name.
    try {
        ServerAddress address(options.server);
    } catch (...) {
        throw UsageError("--server " + options.server + ": " + errorDescription(std::current_exception()));
    }
    return options;
}

// The leading std::string makes the `+` with defaultServer a string concatenation; two plain
// literals could not be added. The default shown is the built-in one, not the configured server.
// The exit codes are spelled out by hand and have to follow the ExitCode enum.
std::string terminalUsage() {
    return std::string(
               "usage: vantorel-host [--server URL] [--display NAME|NUMBER] [--screen-source auto|x11|portal]\n"
               "                     [--system-sound] [--microphone] [--no-browser] [--no-pointer]\n"
               "                     [--private-window ID]... [--allow-control] [--json]\n"
               "       vantorel-host [--server URL] --store-token-from-stdin\n"
               "\n"
               "Shares this screen with a helper who joins through an invite link in a web browser, and\n"
               "chats with them: the X display ($DISPLAY), or in a Wayland session the monitor picked in\n"
               "the desktop's screen-sharing dialog.\n"
               "\n"
               "  --server URL       the session server (https, or http on loopback); default: the \"server\"\n"
               "                     of ~/.config/vantorel/vantorel.conf, else of\n"
               "                     /etc/xdg/vantorel/vantorel.conf (XDG_CONFIG_HOME, XDG_CONFIG_DIRS),\n"
               "                     else ") +
           TerminalOptions::defaultServer +
           "\n"
           "  --display NAME|N   the RandR monitor to share, by name or by position (1 = first);\n"
           "                     needed when the display has several monitors (X11 only)\n"
           "  --screen-source S  auto (default: the portal in a Wayland session, else X11), x11 (the X\n"
           "                     display), or portal (the desktop portal's dialog and PipeWire)\n"
           "  --system-sound     share what this computer plays\n"
           "  --microphone       share the microphone\n"
           "                     (with either flag the helper is offered sound; a source that was not\n"
           "                     asked for is never recorded; without either the session has no sound)\n"
           "  --no-browser       print the sign-in page instead of opening it in the browser\n"
           "  --no-pointer       do not show the helper's pointer and drawings on the shared monitor\n"
           "                     (shown by default on an X display; the helper then cannot point)\n"
           "  --allow-control    let the helper ask to control this computer with the mouse and keyboard\n"
           "                     (X11): each request is asked on the terminal, \"Allow? [y/N]\", answered\n"
           "                     by the next line typed (y allows; anything else, an empty line too,\n"
           "                     denies); while control is on, a line \"stop\" stops it\n"
           "  --private-window ID\n"
           "                     an X11 window (0x1a00003, as xwininfo prints it) the helper never sees:\n"
           "                     its visible part is grey in every frame; repeatable (X11 only)\n"
           "  --json             one JSON object per event on standard output, nothing on standard error\n"
           "  --store-token-from-stdin\n"
           "                     read a device token (from `vantorel-server issue-token`) from standard\n"
           "                     input, store it for --server, and exit\n"
           "  -h, --help         this text\n"
           "\n"
           "The host signs in with the device token stored for the server, or else through the\n"
           "browser, starts a session and prints the helper's invite link on standard output once the\n"
           "screen is shared. Status, countdown and warnings go to standard error with the time of\n"
           "day; the helper's chat messages go to standard output. Each line typed on standard input\n"
           "is sent to the helper. Ctrl-C (SIGINT) or SIGTERM ends the session and waits for the\n"
           "server to confirm; a second one exits at once.\n"
           "\n"
           "Exit codes:\n"
           "  0  the session ended (by Ctrl-C, the server or its time limit), the host was stopped\n"
           "     before a session began, or the token was stored\n"
           "  1  failure: the session could not start or failed, the server did not confirm the end,\n"
           "     or the token could not be stored\n"
           "  2  usage: a bad option, or a display choice that matches no monitor\n"
           "  3  sign-in needed: no usable device token and the browser sign-in did not complete, or\n"
           "     the server refused the device token\n";
}

}  // namespace vantorel
