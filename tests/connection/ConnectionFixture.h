#pragma once
// Fixture for HostConnection tests: a session test server on loopback, the connection
// on its own "network" thread, and a consumer on a separate "main" thread that reads
// the event stream into a list the test can wait on. Time constants are scaled down.

#include "core/connection/HostConnection.h"
#include "core/models/ErrorText.h"
#include "tests/support/IoThread.h"
#include "tests/support/SessionTestServer.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/serialize.hpp>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace vantorel::test {

using namespace std::chrono_literals;

/// Timings one tenth of the real ones, with a little more room where a loaded
/// machine could otherwise miss a deadline.
inline ConnectionTimings testTimings() {
    ConnectionTimings t = ConnectionTimings{}.scaled(0.1);
    t.endWindow = 1000ms;
    t.sendWatchdog = 1000ms;
    t.authReplyWatchdog = 1000ms;
    t.audioSendWatchdog = 500ms;
    t.sharingConfirmTimeout = 1000ms;
    return t;
}

class ConnectionFixture : public ::testing::Test {
protected:
    ~ConnectionFixture() override {
        connection.reset();
        // Let the consumer see the stream finish before its thread goes.
        waitFor([&] { return streamFinished; }, 5s);
        // Handlers finishing on the network thread still hold executors of the main
        // thread's io_context: stop both threads before either io_context goes.
        network.stop();
        main.stop();
    }

    /// Creates the connection and starts consuming its events.
    void connect(ConnectionTimings timings = testTimings(), std::optional<std::string> url = std::nullopt) {
        ConnectionOptions options;
        options.timings = timings;
        options.limits = limits;
        options.extraTrustedCaPem = session->caPem();
        options.linkReports = linkReports;
        connection = std::make_unique<HostConnection>(network.executor(), url.value_or(session->url()), options);
        auto stream = connection->events();
        boost::asio::co_spawn(
            main.executor(),
            [this, stream]() -> boost::asio::awaitable<void> {
                for (;;) {
                    std::optional<HostEvent> event = co_await stream->next();
                    std::lock_guard lock(mutex);
                    if (!event) {
                        streamFinished = true;
                        changed.notify_all();
                        co_return;
                    }
                    received.push_back(std::move(*event));
                    changed.notify_all();
                }
            },
            boost::asio::detached);
    }

    /// For a table of cases in one test: a new session server and an empty event list.
    /// Call after the previous case's connection has been reset and its stream ended.
    void freshSession() {
        session = std::make_unique<SessionTestServer>();
        std::lock_guard lock(mutex);
        received.clear();
        streamFinished = false;
    }

    template <class T>
    T run(boost::asio::awaitable<T> operation) {
        return main.run(std::move(operation));
    }
    void start(std::optional<std::string> token = std::nullopt) {
        if (token) {
            run(connection->start(*token));
        } else {
            run(connection->start());
        }
    }

    bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, condition);
    }
    std::vector<HostEvent> events() {
        std::lock_guard lock(mutex);
        return received;
    }
    template <class T>
    std::size_t count() {
        std::lock_guard lock(mutex);
        return std::count_if(received.begin(), received.end(), [](const HostEvent& e) { return e.is<T>(); });
    }
    /// Waits until at least `n` events of type T were received.
    template <class T>
    bool waitForCount(std::size_t n, std::chrono::milliseconds timeout = 10s) {
        return waitFor(
            [&] {
                return static_cast<std::size_t>(std::count_if(received.begin(), received.end(),
                                                              [](const HostEvent& e) { return e.is<T>(); })) >= n;
            },
            timeout);
    }
    bool waitConnected(std::size_t times = 1) {
        return waitFor([&] {
            return static_cast<std::size_t>(std::count(received.begin(), received.end(),
                                                       HostEvent{HostEvent::Connection{ConnectionState::connected}})) >=
                   times;
        });
    }
    bool waitEnded(std::chrono::milliseconds timeout = 10s) {
        return waitFor([&] { return streamFinished; }, timeout);
    }
    /// The events described, for comparing sequences.
    std::vector<std::string> described() {
        std::vector<std::string> result;
        for (const auto& e : events()) {
            result.push_back(e.describe());
        }
        return result;
    }
    /// Events other than snapshots, described.
    std::vector<std::string> describedWithoutSnapshots() {
        std::vector<std::string> result;
        for (const auto& e : events()) {
            if (!e.is<HostEvent::Snapshot>()) {
                result.push_back(e.describe());
            }
        }
        return result;
    }

    /// Runs the operation and returns the description of what it threw ("" if nothing).
    template <class T>
    std::string failureOf(boost::asio::awaitable<T> operation) {
        try {
            run(std::move(operation));
        } catch (...) {
            return errorDescription(std::current_exception());
        }
        return "";
    }

    std::unique_ptr<SessionTestServer> session = std::make_unique<SessionTestServer>();
    // Destroyed in reverse order: the network io_context (whose queued handlers may
    // hold main executors) goes first.
    IoThread main{"net.main"};
    IoThread network{"net.network"};
    std::unique_ptr<HostConnection> connection;
    /// The connection's network limits; set before connect().
    NetLimits limits;
    /// Whether the connection asks for link reports; set before connect().
    bool linkReports = true;

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<HostEvent> received;  // guarded by mutex
    bool streamFinished = false;      // guarded by mutex
};

}  // namespace vantorel::test
