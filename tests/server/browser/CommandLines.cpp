/*
 * Reads newline-terminated commands from a pipe and turns read errors into readable exceptions.
 * The first overload does the reading, and the second wraps it so that a host's own failure can
 * replace the read's error. Both need the same buffer on every call, since bytes past one line
 * start the next.
 */
#include "tests/server/browser/CommandLines.h"

#include <boost/asio/read_until.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <stdexcept>

namespace vantorel::test {

namespace asio = boost::asio;

namespace {
constexpr std::size_t maxLineLength = 1 << 20;
}

asio::awaitable<std::string> readCommandLine(asio::posix::stream_descriptor& input, std::string& buffer) {
    std::size_t length = 0;
    try {
        // The returned length counts the '\n'. An unterminated last line ends in eof, and a full
        // buffer without '\n' gives not_found.
        length = co_await asio::async_read_until(input, asio::dynamic_buffer(buffer, maxLineLength), '\n',
                                                 asio::use_awaitable);
    } catch (const boost::system::system_error& error) {
        if (error.code() == asio::error::eof) {
            throw std::runtime_error("standard input closed before the end command");
        }
        if (error.code() == asio::error::not_found) {
            throw std::runtime_error("a line on standard input is too long");
        }
        throw;
    }
    std::string line = buffer.substr(0, length - 1);
    // With "a\r\nb" buffered, length is 3: the line becomes "a" and "b" stays for the next call.
    buffer.erase(0, length);
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    co_return line;
}

asio::awaitable<std::string> readCommandLine(asio::posix::stream_descriptor& input, std::string& buffer,
                                             std::function<void()> ownFailure) {
    std::exception_ptr failure;
    std::string line;
    try {
        line = co_await readCommandLine(input, buffer);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        ownFailure();
        std::rethrow_exception(failure);
    }
    co_return line;
}

}  // namespace vantorel::test
