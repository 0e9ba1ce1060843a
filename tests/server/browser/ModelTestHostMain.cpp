// model_test_host: the host of the whole-session browser test (see ModelTestHost.h).
//   model_test_host <server address> <X display> [<monitor>]
// With <monitor> (1 = the first RandR monitor) the display choice is answered with that monitor,
// as the terminal host's --display answers it; without it the display must have one monitor.
// The device token is the first line of standard input; it is stored in the token store under
// $XDG_DATA_HOME, which must be set (the test gives a private temporary directory, so a real
// user's store is never touched). Exit status 0 after the end command was carried out;
// non-zero, with the reason on standard error, on any failure.
#include "tests/server/browser/ModelTestHost.h"

#include "app/host/HostRuntime.h"
#include "app/signin/DeviceTokenFiles.h"
#include "app/terminal/TerminalDisplayChooser.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::cerr << "usage: model_test_host <server address> <X display> [<monitor>]  (device token on the first "
                     "line of stdin)\n";
        return 2;
    }
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (!dataHome || !*dataHome) {
        std::cerr << "model_test_host: XDG_DATA_HOME must name the token store's private directory\n";
        return 2;
    }
    // A reader that went away is reported by the failed write, not by a signal.
    std::signal(SIGPIPE, SIG_IGN);
    namespace asio = boost::asio;
    try {
        // Declared first, destroyed last: the runtime stops its network thread before it goes.
        asio::io_context main;

        vantorel::AppModelServices::WriteToken writeToken = [](const std::string& server,
                                                               const std::optional<std::string>& token) {
            vantorel::DeviceTokenFiles::standard().write(server, token);
        };
        vantorel::HostRuntime::Options options;
        options.server = argv[1];
        options.displayName = argv[2];
        options.systemSound = false;
        options.microphone = false;
        options.services.writeToken = writeToken;
        if (argc == 4) {
            const int monitor = std::atoi(argv[3]);
            if (monitor < 1) {
                std::cerr << "model_test_host: the monitor is a position from 1\n";
                return 2;
            }
            options.chooser = std::make_shared<vantorel::TerminalDisplayChooser>(main.get_executor(),
                                                                                 static_cast<std::size_t>(monitor - 1));
        }
        vantorel::HostRuntime runtime(main.get_executor(), std::move(options));

        const int input = ::dup(STDIN_FILENO);
        if (input < 0) {
            std::cerr << "model_test_host: standard input is not open\n";
            return 1;
        }
        vantorel::ModelTestHost host(main.get_executor(), runtime, writeToken, input, std::cout, argv[2]);
        std::optional<std::exception_ptr> outcome;
        asio::co_spawn(main, host.run(), [&outcome, &main](std::exception_ptr failure) {
            outcome = failure;
            // The model and the controller live on until the runtime goes and may keep work
            // queued (timers of finished tasks): the run ends here.
            main.stop();
        });
        main.run();
        if (!outcome) {
            std::cerr << "model_test_host: the host stopped without finishing\n";
            return 1;
        }
        if (*outcome) {
            std::rethrow_exception(*outcome);
        }
        if (!std::cout) {
            std::cerr << "model_test_host: writing lines failed\n";
            return 1;
        }
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "model_test_host: " << error.what() << "\n";
        return 1;
    }
}
