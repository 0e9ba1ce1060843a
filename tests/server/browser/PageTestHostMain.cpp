// page_test_host: the host of the helper-page browser test (see PageTestHost.h).
//   page_test_host <server address>   (device token: first line of standard input)
// Exit status 0 after the end command was carried out; non-zero, with the reason on
// standard error, on any failure.
#include "tests/server/browser/PageTestHost.h"

#include "core/async/ThreadName.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <unistd.h>

#include <csignal>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: page_test_host <server address>  (device token on the first line of stdin)\n";
        return 2;
    }
    // A reader that went away is reported by the failed write, not by a signal.
    std::signal(SIGPIPE, SIG_IGN);
    namespace asio = boost::asio;
    try {
        // Declared first, destroyed last: the network thread is stopped before it goes.
        asio::io_context main;
        asio::io_context network;
        auto networkWork = asio::make_work_guard(network);
        std::jthread networkThread([&network] {
            vantorel::setCurrentThreadName("app.vantorel.network");
            network.run();
        });
        // Stops the network thread however main leaves.
        struct StopNetwork {
            asio::io_context& network;
            asio::executor_work_guard<asio::io_context::executor_type>& work;
            std::jthread& thread;
            ~StopNetwork() {
                work.reset();
                network.stop();
                thread.join();
            }
        } stopNetwork{network, networkWork, networkThread};

        const int input = ::dup(STDIN_FILENO);
        if (input < 0) {
            std::cerr << "page_test_host: standard input is not open\n";
            return 1;
        }
        vantorel::PageTestHost host(main.get_executor(), network.get_executor(), argv[1], input, std::cout);
        std::optional<std::exception_ptr> outcome;
        asio::co_spawn(main, host.run(), [&outcome](std::exception_ptr failure) { outcome = failure; });
        main.run();
        if (!outcome) {
            std::cerr << "page_test_host: the host stopped without finishing\n";
            return 1;
        }
        if (*outcome) {
            std::rethrow_exception(*outcome);
        }
        if (!std::cout) {
            std::cerr << "page_test_host: writing events failed\n";
            return 1;
        }
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "page_test_host: " << error.what() << "\n";
        return 1;
    }
}
