/*
 * Accepts loopback connections, joins each to a second socket on the upstream port and copies
 * bytes both ways until the pair breaks. accept() starts a coroutine per connection that reads the
 * first chunk, calls arm() if it is an upgrade, forwards it and runs one pump() per direction.
 * When the timer set by arm() fires, it closes the link or leaves a mark on it that the pumps
 * check after their next read. Sockets, links and the random generator belong to the io_ thread;
 * other threads go through atomics, a mutex for the counts and, in the destructor, a posted
 * handler.
 */
#include "tests/soak/FaultProxy.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <pthread.h>

#include <array>
#include <string_view>

namespace vantorel::soak {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// State of one proxied connection, shared by its coroutines and timer handlers. The flags need no
// lock because all of that runs on the proxy's thread.
struct FaultProxy::Link {
    explicit Link(asio::io_context& io) : client(io), upstream(io), timer(io) {}

    // Pumps, timers and the destructor can all end up here, so a repeated call does nothing.
    // Closing the sockets makes pending reads and writes fail, which lets the coroutines waiting
    // on them finish.
    void close() {
        if (closed) return;
        closed = true;
        boost::system::error_code ignored;
        client.close(ignored);
        upstream.close(ignored);
        timer.cancel();
    }

    tcp::socket client;
    tcp::socket upstream;
    asio::steady_timer timer;
    bool closed = false;
    bool stalled = false;
    int cutDirection = -1;  // 0: client to upstream, 1: upstream to client
};

namespace {

constexpr std::size_t chunkBytes = 16 * 1024;

// "GET /ws/<room>/host/control HTTP/1.1" -> "control"; empty for anything else.
std::string upgradeChannel(std::string_view head) {
    if (!head.starts_with("GET /ws/")) return {};
    // The search starts at 4, behind "GET ", whose own space would otherwise match first.
    const auto end = head.find_first_of(" ?", 4);
    if (end == std::string_view::npos) return {};
    const auto path = head.substr(0, end);
    return std::string(path.substr(path.rfind('/') + 1));
}

// Forwards one direction until either side ends, a stall holds it or a cut
// forwards half a chunk and closes the link.
asio::awaitable<void> pump(std::shared_ptr<FaultProxy::Link> link, int direction) {
    tcp::socket& from = direction == 0 ? link->client : link->upstream;
    tcp::socket& to = direction == 0 ? link->upstream : link->client;
    std::array<char, chunkBytes> buffer{};
    for (;;) {
        auto [readError, n] = co_await from.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
        if (readError || link->closed) break;
        // A stalled link forwards nothing and stops reading; its timer closes it.
        if (link->stalled) co_return;
        // Checked after the read, so a cut set during the wait hits the chunk that just came: 1000
        // bytes become 500, and a single byte still goes out although 1 / 2 gives 0.
        const bool cut = link->cutDirection == direction;
        const std::size_t forward = cut ? std::max<std::size_t>(1, n / 2) : n;
        auto [writeError, written] =
            co_await asio::async_write(to, asio::buffer(buffer.data(), forward), asio::as_tuple(asio::use_awaitable));
        if (writeError || cut) break;
    }
    // The first direction to get here closes both sockets, which ends the other one's read.
    link->close();
}

}  // namespace

FaultProxy::FaultProxy(Settings settings)
    : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
      settings_(settings),
      random_(settings.seed) {
    port_ = acceptor_.local_endpoint().port();
    // Must come before run(), which returns at once when the context has no work.
    accept();
    thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "soak.proxy");
        io_.run();
    });
}

FaultProxy::~FaultProxy() {
    // Sockets and links_ belong to the proxy's thread, so the closing is posted there. With the
    // acceptor and the links closed, the work runs out, run() returns and the join completes.
    asio::post(io_, [this] {
        boost::system::error_code ignored;
        acceptor_.close(ignored);
        for (const auto& link : links_) link->close();
        links_.clear();
    });
    if (thread_.joinable()) thread_.join();
}

void FaultProxy::setFaulting(bool on) { faulting_ = on; }

FaultProxy::Counts FaultProxy::counts() const {
    std::lock_guard lock(mutex_);
    return counts_;
}

std::size_t FaultProxy::open() const { return open_; }

void FaultProxy::accept() {
    acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
        // The second test catches an accept that had already succeeded when the destructor closed
        // the acceptor. Other errors just lead to the next accept.
        if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
        if (!ec) {
            auto link = std::make_shared<Link>(io_);
            link->client = std::move(socket);
            links_.insert(link);
            ++open_;
            {
                std::lock_guard lock(mutex_);
                ++counts_.connections;
            }
            auto serve = [this, link]() -> asio::awaitable<void> {
                const tcp::endpoint upstream(asio::ip::make_address("127.0.0.1"), upstreamPort_);
                auto [connectError] =
                    co_await link->upstream.async_connect(upstream, asio::as_tuple(asio::use_awaitable));
                std::array<char, chunkBytes> first{};
                std::size_t n = 0;
                if (!connectError) {
                    boost::system::error_code readError;
                    std::tie(readError, n) =
                        co_await link->client.async_read_some(asio::buffer(first), asio::as_tuple(asio::use_awaitable));
                    if (readError) n = 0;
                }
                if (n > 0) {
                    const std::string channel = upgradeChannel(std::string_view(first.data(), n));
                    if (!channel.empty()) arm(link, channel);
                    auto [writeError, written] = co_await asio::async_write(
                        link->upstream, asio::buffer(first.data(), n), asio::as_tuple(asio::use_awaitable));
                    if (!writeError) {
                        // This coroutine carries direction 0 itself. Direction 1 holds its own
                        // reference to the link, so the erase below cannot free it too early.
                        asio::co_spawn(io_, pump(link, 1), asio::detached);
                        co_await pump(link, 0);
                    }
                }
                link->close();
                links_.erase(link);
                --open_;
            };
            asio::co_spawn(io_, std::move(serve), asio::detached);
        }
        accept();
    });
}

// Gives the link a random lifetime, both bounds included, so minLife must not exceed maxLife. The
// handler holds a weak_ptr, so a waiting timer does not keep a finished link alive.
void FaultProxy::arm(const std::shared_ptr<Link>& link, const std::string& channel) {
    std::uniform_int_distribution<long> life(settings_.minLife.count(), settings_.maxLife.count());
    link->timer.expires_after(std::chrono::milliseconds(life(random_)));
    link->timer.async_wait([this, weak = std::weak_ptr(link), channel](boost::system::error_code ec) {
        auto link = weak.lock();
        if (ec || !link || link->closed) return;
        if (!faulting_) {
            // Not now: look again after another lifetime.
            arm(link, channel);
            return;
        }
        const auto fault = static_cast<Fault>(std::uniform_int_distribution<int>(0, 2)(random_));
        record(fault, channel);
        switch (fault) {
        case Fault::drop:
            link->close();
            break;
        case Fault::stall:
            link->stalled = true;
            link->timer.expires_after(settings_.stall);
            // The error code can be ignored: a cancelled wait means the link is closed already,
            // and close() then does nothing.
            link->timer.async_wait([link](boost::system::error_code) { link->close(); });
            break;
        case Fault::cut:
            link->cutDirection = std::uniform_int_distribution<int>(0, 1)(random_);
            // A direction that stays quiet is cut off as a whole.
            link->timer.expires_after(settings_.stall);
            link->timer.async_wait([link](boost::system::error_code) { link->close(); });
            break;
        }
    });
}

// counts() reads from other threads, hence the lock. Each fault raises one kind and one channel,
// so the channel numbers add up to faults().
void FaultProxy::record(Fault fault, const std::string& channel) {
    std::lock_guard lock(mutex_);
    switch (fault) {
    case Fault::drop:
        ++counts_.drops;
        break;
    case Fault::stall:
        ++counts_.stalls;
        break;
    case Fault::cut:
        ++counts_.cuts;
        break;
    }
    ++counts_.byChannel[channel];
}

}  // namespace vantorel::soak
