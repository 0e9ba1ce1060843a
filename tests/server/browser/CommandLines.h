#pragma once
// One command line at a time from a test host's standard input: the steering test writes
// one line per command. Shared by page_test_host and model_test_host.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include <cstddef>
#include <string>

namespace vantorel::test {

// The next line without its line end ("\n" or "\r\n"); `buffer` keeps what was read past
// it. Throws std::runtime_error when the input closes or a line is longer than 1 MiB, and
// the read's system_error for any other failure.
boost::asio::awaitable<std::string> readCommandLine(boost::asio::posix::stream_descriptor& input,
                                                    std::string& buffer);

}  // namespace vantorel::test
