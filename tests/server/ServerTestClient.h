// Raw clients for exercising the session server over real loopback sockets:
// blocking HTTP requests and a WebSocket whose every wait is bounded. Used by
// the server tests and the relay benchmark. Not thread-safe; one per thread.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/json/object.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vantorel::server::testing {

using namespace std::chrono_literals;

struct HttpReply {
    int status = 0;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
    boost::json::object json() const;
    std::string header(const std::string& name) const;
};

// One request on a fresh connection. `headers` are added as given; Host is
// 127.0.0.1:<port> unless given.
HttpReply httpRequest(std::uint16_t port, const std::string& method, const std::string& target,
                      const std::map<std::string, std::string>& headers = {}, const std::string& body = {});
// The same from another loopback address (127.0.0.2, ...): the server sees a
// second client address.
HttpReply httpRequestFrom(const std::string& source, std::uint16_t port, const std::string& method,
                          const std::string& target, const std::map<std::string, std::string>& headers = {},
                          const std::string& body = {});

// The PKCE verifier of RFC 7636 Appendix B and its S256 challenge.
inline constexpr const char* testVerifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
inline constexpr const char* testChallenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
// Posts the sign-in form of the server on `port` (with a password unless empty)
// and returns the one-time code of its loopback redirect; throws otherwise.
std::string signInCode(std::uint16_t port, const std::string& email, const std::string& password = {});
// The whole browser sign-in against a development server: a device token.
std::string deviceToken(std::uint16_t port, const std::string& email = "host@example.com");

struct WsMessage {
    bool text = false;
    std::string data;
};

class TestSocket {
public:
    explicit TestSocket(std::uint16_t port);
    // Connects to `address` instead of 127.0.0.1 (the Host still names 127.0.0.1).
    TestSocket(std::uint16_t port, std::string address);
    ~TestSocket();

    // WebSocket handshake on `path`; false with `handshakeStatus` on refusal.
    bool connect(const std::string& path, const std::map<std::string, std::string>& headers = {});
    int handshakeStatus() const { return handshakeStatus_; }

    void sendText(const std::string& text);
    void sendJson(const boost::json::object& object);
    void sendBinary(const std::vector<std::uint8_t>& bytes);
    // Next message, or nullopt when the socket closed or nothing came in time.
    std::optional<WsMessage> read(std::chrono::milliseconds timeout = 5s);
    // Next text message as a JSON object; throws on anything else.
    boost::json::object readJson(std::chrono::milliseconds timeout = 5s);
    // Skips messages until one of the given type arrives; throws on timeout.
    boost::json::object readType(const std::string& type, std::chrono::milliseconds timeout = 5s);
    // Reads until the server closes; returns the close code and reason.
    std::pair<int, std::string> waitClosed(std::chrono::milliseconds timeout = 5s);
    bool closed() const { return closed_; }
    void close();
    void setMaxMessage(std::size_t bytes);
    // Limits the kernel's receive buffer (and so the window the peer may fill); call after
    // connect(). A reader that reads slowly then holds the sender back, as a slow link does.
    void setReceiveBuffer(int bytes);

private:
    boost::asio::io_context io_;
    boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
    boost::beast::flat_buffer buffer_;
    std::uint16_t port_;
    std::string address_ = "127.0.0.1";
    int handshakeStatus_ = 0;
    bool closed_ = false;
};

// A keyframe-shaped Annex B access unit (SPS, PPS, IDR) or a delta (non-IDR
// slice) of about `size` bytes, with `tag` written into the slice so the
// receiver can tell frames apart. The payload contains no start-code bytes.
std::vector<std::uint8_t> makeAccessUnit(bool keyframe, std::size_t size, std::uint64_t tag);
// Reads the tag back (the payload as relayed, without the server's tag byte).
std::uint64_t accessUnitTag(const std::uint8_t* payload, std::size_t size);
// PNG pieces for the image checks. A chunk's CRC is computed unless given.
struct PngChunk {
    std::string type;
    std::vector<std::uint8_t> data;
    std::optional<std::uint32_t> crc;
};
std::uint32_t pngCrc(const std::string& type, const std::vector<std::uint8_t>& data);
// The chunks of a real, decodable width x height 8-bit RGBA image as a
// canvas writes it: IHDR, the image data in two IDAT chunks, IEND. `noisy`
// fills it with pseudo-random pixels stored uncompressed (about 4 bytes per
// pixel), otherwise a gradient that compresses well.
std::vector<PngChunk> pngChunks(std::uint32_t width, std::uint32_t height, bool noisy = false);
// The signature followed by the chunks.
std::vector<std::uint8_t> pngBytes(const std::vector<PngChunk>& chunks);
// Standard base64 with padding.
std::string base64(const std::vector<std::uint8_t>& bytes);
// pngChunks as canonical base64; `animated` adds an acTL chunk after IHDR.
std::string pngBase64(std::uint32_t width, std::uint32_t height, bool animated = false, bool noisy = false);

// Bytes allocated on this process's heap right now (the sanitizer's count in
// the sanitizer build), for the tests that bound the server's memory.
std::size_t heapInUse();

}  // namespace vantorel::server::testing
