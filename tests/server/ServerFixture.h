// A session server running in-process on a loopback port chosen by the
// system, with a private database, short time constants and helpers for the
// sign-in dance, session creation and authenticated sockets.
#pragma once

#include "core/wire/SessionCredentials.h"
#include "server/Server.h"
#include "tests/server/ServerTestClient.h"

#include <gtest/gtest.h>
#include <boost/json/object.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace vantorel::server::testing {

/// A chat message as a peer sends it.
boost::json::object chatMessage(const std::string& id, const std::string& kind, const std::string& text);
/// Sends chat from `host` every 5 ms for `span` (at most `most` messages), each read by
/// `helper` within `wait`; how many went through. A message that does not arrive is a test
/// failure and ends the run.
int relayChatFor(TestSocket& host, TestSocket& helper, std::chrono::milliseconds span, int most,
                 std::chrono::milliseconds wait);
/// The host's "state" message.
boost::json::object stateMessage(bool sharing, bool systemAudio, bool microphone);

/// A server configuration with TLS: a fresh self-signed certificate for 127.0.0.1
/// (made by the openssl command), its database and web root in `dir`.
ServerConfig tlsTestConfig(const std::filesystem::path& dir);

/// The same calls against any server or proxy on a loopback `port` (the Host and
/// the helper's Origin name that port).
SessionCredentials createSessionOn(std::uint16_t port, const std::string& token);
std::unique_ptr<TestSocket> hostSocketOn(std::uint16_t port, const SessionCredentials& c, const std::string& channel,
                                         const std::string& clientId, boost::json::object* reply = nullptr);
/// `extra`: more members of the helper's "auth" (an extension's capability).
std::unique_ptr<TestSocket> helperSocketOn(std::uint16_t port, const SessionCredentials& c, bool video = true,
                                           boost::json::object* reply = nullptr, const boost::json::object& extra = {});

class ServerFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    ServerConfig defaultConfig() const;
    void startServer(ServerConfig config);
    std::uint16_t port() const { return server_->port(); }

    // The verifier of RFC 7636 Appendix B and its challenge.
    static constexpr const char* verifier = testVerifier;
    static constexpr const char* challenge = testChallenge;

    // Posts the sign-in form; returns the code from the loopback redirect.
    std::string signInCode(const std::string& email, const std::string& password = {});
    // The whole browser sign-in: a device token for `email`.
    std::string deviceToken(const std::string& email = "host@example.com");
    SessionCredentials createSession(const std::string& token);

    // A host socket on `channel`, authenticated; the auth reply is read and returned.
    std::unique_ptr<TestSocket> hostSocket(const SessionCredentials& c, const std::string& channel,
                                           const std::string& clientId, boost::json::object* reply = nullptr);
    std::unique_ptr<TestSocket> helperSocket(const SessionCredentials& c, bool video = true,
                                             boost::json::object* reply = nullptr);

    std::filesystem::path dir_;
    std::unique_ptr<Server> server_;
};

}  // namespace vantorel::server::testing
