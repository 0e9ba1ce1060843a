/*
 * Drives a server over real sockets and builds the sample video, image and text data to send to
 * it. One half makes blocking HTTP requests, one connection per request, and builds the sign-in
 * and token exchange on top of them. TestSocket keeps one WebSocket open and turns asynchronous
 * reads into calls with a time limit; its reading methods go through read(), and closed_ records
 * that no further read is possible. The other half makes tagged video units and PNG images in
 * memory, and reports heap use. Failures mostly surface as exceptions, so a caller need not check
 * each step.
 */
#include "tests/server/ServerTestClient.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <boost/beast/zlib/deflate_stream.hpp>

#include <algorithm>
#include <stdexcept>

#include <malloc.h>
#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer runtime (GCC 12 ships no header declaring it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace vantorel::server::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace json = boost::json;
using tcp = asio::ip::tcp;

// Throws when the body is not JSON or its top level is not an object. The name before :: is looked
// up without regard to functions, so it still means the namespace alias here.
json::object HttpReply::json() const { return json::parse(body).as_object(); }

// The lookup needs a lower-case name, because httpRequestFrom stores the names that way. A missing
// header and an empty one both give an empty string.
std::string HttpReply::header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

// The empty source address skips the bind in httpRequestFrom, leaving the choice of local address
// to the system.
HttpReply httpRequest(std::uint16_t port, const std::string& method, const std::string& target,
                      const std::map<std::string, std::string>& headers, const std::string& body) {
    return httpRequestFrom({}, port, method, target, headers, body);
}

// Posts the sign-in form and cuts the code out of the redirect. Email and password go into the
// form unescaped, so they must hold no character with a meaning there, such as & or +.
std::string signInCode(std::uint16_t port, const std::string& email, const std::string& password) {
    std::string body = "challenge=" + std::string(testChallenge) + "&port=49152&email=" + email;
    if (!password.empty()) body += "&password=" + password;
    auto reply = httpRequest(port, "POST", "/account", {{"Content-Type", "application/x-www-form-urlencoded"}}, body);
    if (reply.status != 303) throw std::runtime_error("sign-in answered " + std::to_string(reply.status));
    const std::string location = reply.header("location");
    // The port here has to match the port field of the form above. Everything after the prefix is
    // returned, including any further query parameters.
    const std::string prefix = "http://127.0.0.1:49152/callback?code=";
    if (!location.starts_with(prefix)) throw std::runtime_error("unexpected redirect " + location);
    return location.substr(prefix.size());
}

// Trades a fresh code for a token. signInCode sends testChallenge and this sends testVerifier, so
// the two constants meet in one exchange and have to be changed together.
std::string deviceToken(std::uint16_t port, const std::string& email) {
    json::object body;
    body["code"] = signInCode(port, email);
    body["verifier"] = testVerifier;
    auto reply = httpRequest(port, "POST", "/api/account/device/token", {{"Content-Type", "application/json"}},
                             json::serialize(body));
    if (reply.status != 200) throw std::runtime_error("exchange answered " + std::to_string(reply.status));
    return std::string(reply.json().at("token").as_string());
}

HttpReply httpRequestFrom(const std::string& source, std::uint16_t port, const std::string& method,
                          const std::string& target, const std::map<std::string, std::string>& headers,
                          const std::string& body) {
    asio::io_context io;
    beast::tcp_stream stream(io);
    // Binding needs an open socket, hence the explicit open. Port 0 lets the system pick a free
    // local port, so repeated requests from one source address do not compete for a fixed one.
    if (!source.empty()) {
        stream.socket().open(tcp::v4());
        stream.socket().bind(tcp::endpoint(asio::ip::make_address(source), 0));
    }
    stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    http::request<http::string_body> request{http::string_to_verb(method), target, 11};
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    // set() replaces a field of the same name, so a caller can override the Host given above.
    for (const auto& [name, value] : headers) request.set(name, value);
    request.body() = body;
    // prepare_payload writes Content-Length. A POST with no body still gets a length of 0, while a
    // GET with no body carries no length field.
    if (!body.empty() || method == "POST") request.prepare_payload();
    http::write(stream, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response);
    HttpReply reply;
    reply.status = static_cast<int>(response.result_int());
    // Names are lower-cased to give header() one spelling to look for. When a field is repeated,
    // the last value wins.
    for (const auto& field : response) {
        std::string name(field.name_string());
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        reply.headers[name] = std::string(field.value());
    }
    reply.body = response.body();
    // The reply is already copied, so an error here, such as the peer having closed first, does
    // not matter.
    boost::system::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    return reply;
}

// ws_ is built on io_, so io_ must be declared before it in the class: members are initialised in
// declaration order.
TestSocket::TestSocket(std::uint16_t port) : ws_(io_), port_(port) {}

TestSocket::TestSocket(std::uint16_t port, std::string address) : ws_(io_), port_(port), address_(std::move(address)) {}

// Drops the TCP connection without a WebSocket close handshake; call close() first when the server
// should see a proper close.
TestSocket::~TestSocket() {
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
}

// Needs an open socket, so call it after connect(); on an unopened one set_option throws.
void TestSocket::setReceiveBuffer(int bytes) {
    beast::get_lowest_layer(ws_).socket().set_option(asio::socket_base::receive_buffer_size(bytes));
}

// A failed TCP connection throws, whereas a refused upgrade returns false and leaves the HTTP
// status in handshakeStatus_, so tests can check rejections.
bool TestSocket::connect(const std::string& path, const std::map<std::string, std::string>& headers) {
    beast::get_lowest_layer(ws_).connect(tcp::endpoint(asio::ip::make_address(address_), port_));
    // The decorator is stored in the stream, so it holds its own copy of the headers.
    ws_.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
        for (const auto& [name, value] : headers) req.set(name, value);
    }));
    websocket::response_type response;
    boost::system::error_code ec;
    std::string host = "127.0.0.1:" + std::to_string(port_);
    if (auto it = headers.find("Host"); it != headers.end()) host = it->second;
    ws_.handshake(response, host, path, ec);
    handshakeStatus_ = static_cast<int>(response.result_int());
    // Every connect() sets this limit of 8388608 bytes again, so setMaxMessage only lasts when
    // called afterwards.
    ws_.read_message_max(8 * 1024 * 1024);
    return !ec;
}

void TestSocket::setMaxMessage(std::size_t bytes) { ws_.read_message_max(bytes); }

void TestSocket::sendText(const std::string& text) {
    ws_.text(true);
    ws_.write(asio::buffer(text));
}

void TestSocket::sendJson(const json::object& object) { sendText(json::serialize(object)); }

void TestSocket::sendBinary(const std::vector<std::uint8_t>& bytes) {
    ws_.binary(true);
    ws_.write(asio::buffer(bytes));
}

// Waits for one message by running io_ on the calling thread. An empty result means the socket is
// finished, whether through timeout, peer close or error; later calls return at once.
std::optional<WsMessage> TestSocket::read(std::chrono::milliseconds timeout) {
    if (closed_) return std::nullopt;
    bool done = false;
    boost::system::error_code result;
    buffer_.clear();
    ws_.async_read(buffer_, [&](boost::system::error_code ec, std::size_t) {
        done = true;
        result = ec;
    });
    // An io_context that has run out of work stays stopped, and without restart() the next run_for
    // would return immediately.
    io_.restart();
    io_.run_for(timeout);
    if (!done) {
        // A timed-out read leaves the stream unusable: close it.
        beast::get_lowest_layer(ws_).socket().close();
        // The pending handler refers to done and result on this stack frame. Closing the socket
        // cancels the read, and this second run lets the handler finish before those locals go
        // away.
        io_.restart();
        io_.run_for(1s);
        closed_ = true;
        return std::nullopt;
    }
    if (result) {
        closed_ = true;
        return std::nullopt;
    }
    return WsMessage{ws_.got_text(), beast::buffers_to_string(buffer_.data())};
}

json::object TestSocket::readJson(std::chrono::milliseconds timeout) {
    auto message = read(timeout);
    if (!message) throw std::runtime_error("no message");
    if (!message->text) throw std::runtime_error("binary message where JSON was expected");
    return json::parse(message->data).as_object();
}

// Skips binary messages and other types until the wanted one arrives; skipped messages are lost to
// later reads. The deadline covers the whole wait, not each message. If time runs out inside
// read(), the socket is closed and the second error is thrown.
json::object TestSocket::readType(const std::string& type, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) throw std::runtime_error("no \"" + type + "\" message in time");
        auto message = read(left);
        if (!message) throw std::runtime_error("socket closed before \"" + type + "\"");
        if (!message->text) continue;
        auto object = json::parse(message->data).as_object();
        if (object["type"].is_string() && object["type"].get_string() == type) return object;
    }
}

// Reads and discards messages until the connection ends, then returns the close code and text the
// peer sent. Without a close frame from the peer the code is 0.
std::pair<int, std::string> TestSocket::waitClosed(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!closed_) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        read(left);
    }
    const auto& reason = ws_.reason();
    return {static_cast<int>(reason.code), std::string(reason.reason.data(), reason.reason.size())};
}

// Sends the close frame and blocks, with no time limit of its own, until the peer answers or an
// error occurs.
void TestSocket::close() {
    boost::system::error_code ignored;
    ws_.close(websocket::close_code::going_away, ignored);
    closed_ = true;
}

// Builds an H.264 style unit: two parameter sets for a keyframe, then one slice holding the tag
// and filler. The fixed part takes 40 bytes for a keyframe and 21 otherwise, so a smaller size
// still yields that many.
std::vector<std::uint8_t> makeAccessUnit(bool keyframe, std::size_t size, std::uint64_t tag) {
    std::vector<std::uint8_t> out;
    out.reserve(size + 32);
    auto startCode = [&] { out.insert(out.end(), {0, 0, 0, 1}); };
    if (keyframe) {
        startCode();
        out.insert(out.end(), {0x67, 0x42, 0xC0, 0x1F, 0x8C, 0x8D, 0x40});
        startCode();
        out.insert(out.end(), {0x68, 0xCE, 0x3C, 0x80});
    }
    startCode();
    out.push_back(keyframe ? 0x65 : 0x41);
    // The tag as 16 hex digits: never a zero byte, so never a start code.
    static constexpr char digits[] = "0123456789abcdef";
    for (int shift = 60; shift >= 0; shift -= 4) out.push_back(static_cast<std::uint8_t>(digits[(tag >> shift) & 15]));
    // The filler cycles through 1 to 255 and skips zero, so it cannot form a start code that
    // accessUnitTag would mistake for a slice.
    std::uint8_t filler = 1;
    while (out.size() < size) {
        out.push_back(filler);
        filler = static_cast<std::uint8_t>(filler == 255 ? 1 : filler + 1);
    }
    return out;
}

// Reads back the tag from makeAccessUnit. The low five bits of the byte after a start code give
// the unit type: in a keyframe 0x67 gives 7 and 0x68 gives 8, both passed over, then 0x65 at
// offset 23 gives 5 and the digits start at 24.
std::uint64_t accessUnitTag(const std::uint8_t* payload, std::size_t size) {
    // The tag follows the slice header byte of the last start code before it.
    for (std::size_t i = 0; i + 4 + 1 + 16 <= size; ++i) {
        if (payload[i] == 0 && payload[i + 1] == 0 && payload[i + 2] == 0 && payload[i + 3] == 1 &&
            ((payload[i + 4] & 0x1F) == 5 || (payload[i + 4] & 0x1F) == 1)) {
            std::uint64_t tag = 0;
            for (std::size_t k = 0; k < 16; ++k) {
                const char c = static_cast<char>(payload[i + 5 + k]);
                // Accepts just the lower-case digits makeAccessUnit writes, without checking: '7'
                // gives 7 and 'c' gives 12.
                tag = (tag << 4) | static_cast<std::uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
            }
            return tag;
        }
    }
    throw std::runtime_error("no tag in access unit");
}

namespace {

// Appends the value high byte first, the order PNG and the zlib trailer use: 13 becomes 0, 0, 0,
// 13.
void putU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 24));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

}  // namespace

// Bitwise CRC-32 over the chunk type and data, leaving out the length, as PNG requires.
std::uint32_t pngCrc(const std::string& type, const std::vector<std::uint8_t>& data) {
    std::uint32_t crc = 0xFFFFFFFFu;
    auto feed = [&](std::uint8_t byte) {
        crc ^= byte;
        // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is applied without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    };
    for (char c : type) feed(static_cast<std::uint8_t>(c));
    for (auto b : data) feed(b);
    return crc ^ 0xFFFFFFFFu;
}

// Returns the image as separate chunks so that a caller can insert, drop or alter some before
// pngBytes joins them.
std::vector<PngChunk> pngChunks(std::uint32_t width, std::uint32_t height, bool noisy) {
    std::vector<std::uint8_t> ihdr;
    putU32(ihdr, width);
    putU32(ihdr, height);
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA, as a canvas writes it

    // Scanlines (filter byte 0, then RGBA), compressed into a zlib stream.
    std::vector<std::uint8_t> raw;
    // Each row takes one filter byte plus four per pixel, so a 2 by 2 image has 18 bytes. Widening
    // before multiplying keeps large sizes from overflowing 32 bits.
    raw.reserve(static_cast<std::size_t>(height) * (1 + 4 * static_cast<std::size_t>(width)));
    // The fixed seed makes noisy images identical on every run.
    std::uint32_t seed = 12345;
    for (std::uint32_t y = 0; y < height; ++y) {
        raw.push_back(0);
        for (std::uint32_t x = 0; x < width * 4; ++x) {
            seed = seed * 1103515245u + 12345u;
            raw.push_back(noisy ? static_cast<std::uint8_t>(seed >> 16) : static_cast<std::uint8_t>(x * 7 + y));
        }
    }
    // The deflate stream emits raw deflate data, so the zlib header is written here and the
    // checksum further down. The header, read as 0x7801 = 30721, is a multiple of 31, as zlib
    // demands.
    std::vector<std::uint8_t> z{0x78, 0x01};
    beast::zlib::deflate_stream deflate;
    // Level 0 stores noisy data uncompressed, so the size follows the pixel count; the regular
    // pattern is compressed at level 6. The 15 window bits agree with the header above.
    deflate.reset(noisy ? 0 : 6, 15, 8, beast::zlib::Strategy::normal);
    // The slack leaves room for block overhead, because the whole stream is written in a single
    // call.
    std::vector<std::uint8_t> out(raw.size() + raw.size() / 100 + 1024);
    beast::zlib::z_params params;
    params.next_in = raw.data();
    params.avail_in = raw.size();
    params.next_out = out.data();
    params.avail_out = out.size();
    boost::system::error_code ec;
    deflate.write(params, beast::zlib::Flush::finish, ec);
    // With Flush::finish, end_of_stream reports a completed stream, not a failure.
    if (ec && ec != beast::zlib::error::end_of_stream) throw std::runtime_error("deflate: " + ec.message());
    z.insert(z.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(params.total_out));
    // Adler-32 of the uncompressed rows. For the bytes 0 and 1, a goes 1, 2 and b goes 1, 3,
    // giving 0x00030002.
    std::uint32_t a = 1, b = 0;
    for (auto byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    putU32(z, (b << 16) | a);

    std::vector<PngChunk> chunks{{"IHDR", ihdr, std::nullopt}};
    // Split like a canvas does: the stream in more than one IDAT chunk.
    const std::size_t half = z.size() / 2;
    chunks.push_back({"IDAT", {z.begin(), z.begin() + static_cast<std::ptrdiff_t>(half)}, std::nullopt});
    chunks.push_back({"IDAT", {z.begin() + static_cast<std::ptrdiff_t>(half), z.end()}, std::nullopt});
    chunks.push_back({"IEND", {}, std::nullopt});
    return chunks;
}

// Writes the signature, then each chunk as length, type, data and checksum. The length counts the
// data alone, so the 13-byte IHDR takes 25 bytes in total.
std::vector<std::uint8_t> pngBytes(const std::vector<PngChunk>& chunks) {
    std::vector<std::uint8_t> png{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    for (const auto& chunk : chunks) {
        putU32(png, static_cast<std::uint32_t>(chunk.data.size()));
        png.insert(png.end(), chunk.type.begin(), chunk.type.end());
        png.insert(png.end(), chunk.data.begin(), chunk.data.end());
        // A checksum set on the chunk is written as it stands, which allows a mismatching one;
        // otherwise it is computed.
        putU32(png, chunk.crc.value_or(pngCrc(chunk.type, chunk.data)));
    }
    return png;
}

// Turns each three bytes into four characters and pads the rest: "Man" gives TWFu, "Ma" gives TWE=
// and "M" gives TQ==.
std::string base64(const std::vector<std::uint8_t>& bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        for (int s : {18, 12, 6, 0}) out.push_back(alphabet[(v >> s) & 63]);
    }
    if (bytes.size() - i == 1) {
        const std::uint32_t v = bytes[i] << 16;
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
        out += "==";
    } else if (bytes.size() - i == 2) {
        const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
        out.push_back(alphabet[(v >> 6) & 63]);
        out += "=";
    }
    return out;
}

std::string pngBase64(std::uint32_t width, std::uint32_t height, bool animated, bool noisy) {
    auto chunks = pngChunks(width, height, noisy);
    // The animation chunk has to precede the image data, so it goes right after IHDR. It announces
    // one frame and a play count of 0; pngBytes fills in its checksum.
    if (animated) chunks.insert(chunks.begin() + 1, PngChunk{"acTL", {0, 0, 0, 1, 0, 0, 0, 0}, std::nullopt});
    return base64(pngBytes(chunks));
}

// Useful for comparing two readings in the same build, since the branches count differently. The
// sanitizer replaces malloc, so its own counter is needed there.
std::size_t heapInUse() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = ::mallinfo2();
    // uordblks leaves out blocks that malloc maps directly, which is how large buffers are often
    // served, so hblkhd is added.
    return info.uordblks + info.hblkhd;
#endif
}

}  // namespace vantorel::server::testing
