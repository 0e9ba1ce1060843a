/*
 * Checks which texts ServerAddress takes and what it derives from them. The constructor is the
 * gate: it throws CoreError::invalidServer() for a text that breaks a rule, and url() returns an
 * accepted one unchanged. The other tests start from accepted texts and compare the URLs built
 * from them, then the parts needed to open a connection.
 */
#include <gtest/gtest.h>

#include "core/models/CoreError.h"
#include "core/models/ServerAddress.h"
#include "core/wire/SessionCredentials.h"

namespace vantorel {
namespace {

TEST(ServerAddress, AcceptsAndKeepsTextAsTyped) {
    // Plain http appears here only with loopback hosts, in name, IPv4 and IPv6 form. Ports run
    // from 1 to 65535, and a single trailing slash stays in the text.
    for (const char* text :
         {"https://example.com", "https://example.com/", "https://example.com:8443", "https://Example.COM",
          "http://localhost", "http://LocalHost:8080", "http://127.0.0.1:9000/", "http://[::1]", "http://[::1]:8080",
          "https://[::1]:1", "https://example.com:65535", "https://example.com:443"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ServerAddress(text).url(), text);
    }
}

TEST(ServerAddress, RejectsEveryBrokenRule) {
    // The scheme must be lower case although the host need not be. Plain http is refused for a
    // private network address and also for a name that merely starts with localhost, which a
    // prefix test would let through. Ports 0 and 65536 lie just outside the range.
    for (const char* text : {"",
                             "example.com",
                             "//example.com",
                             "https://",
                             "https:///path",
                             "https://example.com/api",
                             "https://example.com//",
                             "https://user@example.com",
                             "https://user:pw@example.com",
                             "https://@example.com",
                             "https://example.com?",
                             "https://example.com/?a=1",
                             "https://example.com#",
                             "https://example.com#frag",
                             "https://example.com:0",
                             "https://example.com:65536",
                             "https://example.com:",
                             "HTTPS://example.com",
                             "Https://example.com",
                             "http://example.com",
                             "http://192.168.1.10",
                             "http://localhost.example.com",
                             "ftp://localhost",
                             "wss://example.com",
                             "https://exa mple.com",
                             "localhost:8080"}) {
        SCOPED_TRACE(text);
        // Catching by hand lets the error be compared by value, and ADD_FAILURE does not end the
        // loop, so the remaining texts still run.
        try {
            ServerAddress address(text);
            ADD_FAILURE() << "accepted";
        } catch (const CoreError& e) {
            EXPECT_EQ(e, CoreError::invalidServer());
        }
    }
}

TEST(ServerAddress, BuildsRequestSocketAndInviteUrls) {
    // The host token must show up in none of the expected URLs. The invite carries the room and
    // helper token after '#', a part browsers do not send to the server.
    SessionCredentials credentials{"room_1", "host-token", "helperTok", 0, std::nullopt};
    struct Case {
        const char* base;
        const char* endpoint;
        const char* socket;
        const char* invite;
    } cases[] = {
        {"https://example.com", "https://example.com/api/sessions", "wss://example.com/ws/room_1/host/control",
         "https://example.com/assist#room=room_1&token=helperTok"},
        {"https://example.com:8443/", "https://example.com:8443/api/sessions",
         "wss://example.com:8443/ws/room_1/host/control",
         "https://example.com:8443/assist#room=room_1&token=helperTok"},
        {"http://127.0.0.1:9000", "http://127.0.0.1:9000/api/sessions", "ws://127.0.0.1:9000/ws/room_1/host/control",
         "http://127.0.0.1:9000/assist#room=room_1&token=helperTok"},
    };
    for (const auto& c : cases) {
        ServerAddress a(c.base);
        EXPECT_EQ(a.endpoint("api/sessions"), c.endpoint);
        EXPECT_EQ(a.socketURL("room_1", "control"), c.socket);
        EXPECT_EQ(a.invite(credentials), c.invite);
    }
}

TEST(ServerAddress, ConnectionParts) {
    ServerAddress a("http://[::1]:8080");
    // The brackets keep an IPv6 address apart from the port in URL text; hostAddress() gives the
    // bare address without them.
    EXPECT_EQ(a.host(), "[::1]");
    EXPECT_EQ(a.hostAddress(), "::1");
    EXPECT_EQ(a.hostAndPort(), "[::1]:8080");
    EXPECT_EQ(a.port(), 8080);
    EXPECT_FALSE(a.isTls());
    ServerAddress b("https://example.com");
    // No port was typed, so https supplies 443, while hostAndPort() leaves it out.
    EXPECT_EQ(b.port(), 443);
    EXPECT_TRUE(b.isTls());
    EXPECT_EQ(b.hostAndPort(), "example.com");
}

}  // namespace
}  // namespace vantorel
