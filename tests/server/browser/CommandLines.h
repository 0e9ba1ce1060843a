#pragma once
// One command line at a time from a test host's standard input: the steering test writes
// one line per command. Shared by page_test_host and model_test_host.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include <cstddef>
#include <functional>
#include <string>

namespace vantorel::test {

// The next line without its line end ("\n" or "\r\n"); `buffer` keeps what was read past
// it. Throws std::runtime_error when the input closes or a line is longer than 1 MiB, and
// the read's system_error for any other failure.
boost::asio::awaitable<std::string> readCommandLine(boost::asio::posix::stream_descriptor& input, std::string& buffer);

// The same for a host that may have failed on its own: when the read fails, `ownFailure` runs
// first and throws the host's failure if it has one (it explains a closed input better than
// the input does); otherwise the read's error is rethrown.
boost::asio::awaitable<std::string> readCommandLine(boost::asio::posix::stream_descriptor& input, std::string& buffer,
                                                    std::function<void()> ownFailure);

}  // namespace vantorel::test
