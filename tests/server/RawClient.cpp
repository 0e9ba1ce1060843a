/*
 * Every wait goes through waitFor, which keeps at most one asynchronous read pending and runs the
 * io_context just until the condition holds, the peer hangs up or the deadline passes.
 */
#include "tests/server/RawClient.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/write.hpp>

namespace vantorel::server::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

RawClient::RawClient(std::uint16_t port, const std::string& source) : socket_(io_) {
    socket_.open(tcp::v4());
    if (!source.empty()) socket_.bind(tcp::endpoint(asio::ip::make_address(source), 0));
    socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
}

bool RawClient::send(const std::string& bytes) {
    boost::system::error_code ec;
    asio::write(socket_, asio::buffer(bytes), ec);
    return !ec;
}

bool RawClient::waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (closed_ || std::chrono::steady_clock::now() >= deadline) return done();
        // A read that outlasts one waitFor is still pending in the next, so a second must not
        // start on the same chunk_.
        if (!reading_) {
            reading_ = true;
            socket_.async_read_some(asio::buffer(chunk_), [this](boost::system::error_code ec, std::size_t n) {
                reading_ = false;
                received_.append(chunk_.data(), n);
                if (ec) closed_ = true;
            });
        }
        // The context stops itself when it runs out of work, and a stopped context runs no
        // handlers until restart().
        if (io_.stopped()) io_.restart();
        io_.run_one_until(deadline);
    }
    return true;
}

bool RawClient::waitClosed(std::chrono::milliseconds timeout) {
    return waitFor([this] { return closed_; }, timeout);
}

bool RawClient::waitReceived(const std::string& text, std::chrono::milliseconds timeout) {
    return waitFor([&] { return received_.find(text) != std::string::npos; }, timeout);
}

}  // namespace vantorel::server::testing
