#pragma once
// SessionTestServer: the session protocol scripted on top of TestServer, for tests of
// anything that talks to a session server. Defaults: POST /api/sessions answers 201
// with fresh credentials; "auth" on "control" is answered with the current snapshot,
// on any other channel with {"type":"ready"}; "state" updates the snapshot's sharing
// flags and sends it (confirming); "end" is answered with {"type":"ended"}. A hook
// sees every JSON message first and may take it over; every default can be switched
// off. Thread-safe; hooks run on the server thread.

#include "tests/support/TestServer.h"

#include <boost/json/object.hpp>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace vantorel::test {

class SessionTestServer {
public:
    /// Returns true when it handled the message (the defaults are then skipped).
    using Hook = std::function<bool(ServerSocket&, const boost::json::object&)>;

    explicit SessionTestServer(TestServer::Options options = {});

    TestServer& server() { return server_; }
    std::string url() const { return server_.url(); }
    std::string caPem() const { return server_.caPem(); }

    /// Milliseconds since 1970 now (the server's clock).
    static std::int64_t nowMs();
    /// A valid credentials body for `roomId`, expiring `lifetimeMs` from now.
    static std::string credentialsJson(const std::string& roomId = "ROOM_1", std::int64_t lifetimeMs = 3'600'000);

    void setSessionReply(ScriptedReply reply);
    /// The snapshot answered to "auth" and sent by sendSnapshot(); starts approved, host
    /// connected, helper absent, nothing shared, one hour left, no messages.
    boost::json::object snapshot() const;
    void updateSnapshot(const std::function<void(boost::json::object&)>& change);
    /// Sends the current snapshot on the newest control socket.
    void sendSnapshot();

    void setHook(Hook hook);
    void setAnswerAuth(bool answer);
    void setConfirmState(bool confirm);
    void setAnswerEnd(bool answer);

    /// The n-th control/video/audio socket (waits up to 10 s; null on time-out).
    std::shared_ptr<ServerSocket> socket(std::string_view channel, std::size_t n = 0) const {
        return server_.waitForSocket(channel, n);
    }
    /// The JSON text messages received on a socket, parsed.
    static std::vector<boost::json::object> messages(const ServerSocket& socket);
    /// Messages of one "type" received on a socket.
    static std::vector<boost::json::object> messages(const ServerSocket& socket, std::string_view type);

private:
    void onMessage(ServerSocket& socket, const ReceivedFrame& frame);

    TestServer server_;
    mutable std::mutex mutex_;  // guards everything below
    ScriptedReply sessionReply_;
    boost::json::object snapshot_;
    Hook hook_;
    bool answerAuth_ = true;
    bool confirmState_ = true;
    bool answerEnd_ = true;
};

}  // namespace vantorel::test
