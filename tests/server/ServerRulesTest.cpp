// Pure rules of the server: secrets and PKCE, password hashes, form decoding,
// chat and image checks, the helper's outgoing queue, the SQLite file's mode.
#include "core/wire/DecodingError.h"
#include "core/wire/TextRules.h"
#include "server/AccountStore.h"
#include "server/ChatImage.h"
#include "server/ChatRules.h"
#include "server/FormData.h"
#include "server/Log.h"
#include "server/OutgoingQueue.h"
#include "server/PasswordHash.h"
#include "server/Room.h"
#include "server/RoomRegistry.h"
#include "server/Secrets.h"
#include "server/ServerConfig.h"
#include "server/SignInThrottle.h"
#include "server/SqliteAccountStore.h"
#include "tests/server/ServerTestClient.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <boost/asio/io_context.hpp>
#include <boost/json/parse.hpp>
#include <filesystem>
#include <functional>

namespace vantorel::server {
namespace {

namespace json = boost::json;

// 32 bytes are 256 bits; at 6 bits a character that takes 43 base64url characters without padding.
TEST(Secrets, RandomTokensAreUrlSafeAndDistinct) {
    const auto a = randomToken(32);
    const auto b = randomToken(32);
    EXPECT_EQ(a.size(), 43u);
    EXPECT_TRUE(isBase64UrlToken(a, 43, 43));
    EXPECT_NE(a, b);
}

// The last pair shares its first three characters, so a comparison that stopped at the shorter
// length would wrongly call it equal. Only results are checked here, not timing.
TEST(Secrets, ConstantTimeEqualComparesWholeValues) {
    EXPECT_TRUE(constantTimeEqual(std::string_view("abc"), std::string_view("abc")));
    EXPECT_FALSE(constantTimeEqual(std::string_view("abc"), std::string_view("abd")));
    EXPECT_FALSE(constantTimeEqual(std::string_view("abc"), std::string_view("abcd")));
}

// Tries both ends of the 43 to 128 range and one step beyond each. The last value is 42 characters
// plus "+", which makes a permitted length, so only the character can be the reason for its
// refusal.
TEST(Secrets, VerifierForm) {
    EXPECT_TRUE(isPkceVerifier(std::string(43, 'a')));
    EXPECT_TRUE(isPkceVerifier(std::string(128, '~')));
    EXPECT_FALSE(isPkceVerifier(std::string(42, 'a')));
    EXPECT_FALSE(isPkceVerifier(std::string(129, 'a')));
    EXPECT_FALSE(isPkceVerifier(std::string(42, 'a') + "+"));
}

// The stored text names the scheme and the iteration count before the salt and hash, so verify()
// can repeat the work from that text alone. The test changes the password first, then the stored
// text, and each change must make the check fail.
TEST(PasswordHash, VerifiesOnlyTheRightPasswordAndIntactHash) {
    const auto stored = PasswordHash::make("correct horse", 2000);
    EXPECT_TRUE(stored.starts_with("pbkdf2-sha256$2000$"));
    EXPECT_TRUE(PasswordHash::verify("correct horse", stored));
    EXPECT_FALSE(PasswordHash::verify("correct horsE", stored));
    EXPECT_FALSE(PasswordHash::verify("", stored));
    // The hash's last character carries 4 data bits in its high bits: flipping
    // the highest one changes the decoded hash, whatever the random salt gave.
    std::string tampered = stored;
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    // The position in the alphabet is the character's 6-bit value, and XOR with 32 flips its top
    // bit: "A" (0) becomes "g" (32). The alphabet must list the characters in base64url order for
    // this to hold.
    tampered.back() = alphabet[alphabet.find(tampered.back()) ^ 32];
    EXPECT_FALSE(PasswordHash::verify("correct horse", tampered));
    // A non-canonical spelling of the same hash (an unused low bit set) is refused too.
    std::string nonCanonical = stored;
    // A canonical last character has its two unused low bits clear, so XOR with 1 always sets one:
    // "A" (0) becomes "B" (1). A decoder that ignored those bits would get the same hash bytes and
    // accept this text.
    nonCanonical.back() = alphabet[alphabet.find(nonCanonical.back()) ^ 1];
    EXPECT_FALSE(PasswordHash::verify("correct horse", nonCanonical));
    EXPECT_FALSE(PasswordHash::verify("correct horse", "plain"));
    EXPECT_NE(PasswordHash::make("same", 1000), PasswordHash::make("same", 1000));  // salted
}

// "+" stands for a space and "%2B" for a real plus, so plus signs must be translated before the
// escapes are decoded; the other way round, "a%2Bb" would end up as "a b".
TEST(FormData, DecodesFormsStrictly) {
    auto fields = FormData::parse("email=a%2Bb%40x.org&password=p+q%25");
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->at("email"), "a+b@x.org");
    EXPECT_EQ(fields->at("password"), "p q%");
    // In order: a repeated name, a pair without "=", an escape cut short, an escape that is not
    // hexadecimal, an empty name and an empty pair. One bad pair makes parse() refuse the whole
    // form, even when the others are well formed.
    for (const char* bad : {"a=1&a=2", "a", "a=%4", "a=%zz", "=1", "a=1&&b=2"}) {
        EXPECT_FALSE(FormData::parse(bad)) << bad;
    }
}

// What the helper page's canvas writes (Chromium's toDataURL("image/png") of a
// 4 x 3 canvas): IHDR, the image data split over two IDAT chunks, IEND.
constexpr const char* canvasPng =
    "iVBORw0KGgoAAAANSUhEUgAAAAQAAAADCAYAAAC09K7GAAAALElEQVR4AVzJMQ0AAAgDQcKICHzgru7wgQhm0o40+eXq9iaITjB+gq0BIxwAAAD//"
    "wetFG8AAAAGSURBVAMAdb0IB3G4SSgAAAAASUVORK5CYII=";

// Each refused text is a small edit of one that is accepted first, so the edit alone explains the
// refusal. The sample ends in a single "=", which is what the padding case cuts off.
TEST(ChatImage, TakesOnlyCanonicalBase64) {
    const std::string canonical = canvasPng;
    ASSERT_TRUE(ChatImage::isAcceptable(canonical));
    EXPECT_FALSE(ChatImage::isAcceptable(""));
    EXPECT_FALSE(ChatImage::isAcceptable(canonical.substr(0, canonical.size() - 1))) << "padding missing";
    EXPECT_FALSE(ChatImage::isAcceptable(canonical + "\n")) << "line break";
    std::string urlAlphabet = canonical;
    // This changes something only because the sample contains "/"; a replacement sample must
    // contain it too, or the check below would fail on an unchanged, acceptable text.
    std::replace(urlAlphabet.begin(), urlAlphabet.end(), '/', '_');
    EXPECT_FALSE(ChatImage::isAcceptable(urlAlphabet)) << "URL alphabet";
}

// One edit of a well-formed chunk list and the expected verdict. `change` works on the list before
// it is turned into bytes, so a case can break the structure without computing file offsets.
struct PngCase {
    const char* name;
    std::function<void(std::vector<testing::PngChunk>&)> change;
    bool accepted;
};

// Every table case starts from the same small image and makes one kind of change. The cases count
// on pngBytes() writing a matching CRC for a chunk whose crc is nullopt; otherwise the cases with
// added chunks that must be accepted would fail on the checksum.
TEST(ChatImage, AcceptsOnlyWhatACanvasWrites) {
    using testing::PngChunk;
    EXPECT_TRUE(ChatImage::isAcceptable(canvasPng));
    // Dereferences the search result unchecked, so the list must contain a chunk of this type. It
    // returns a reference, so writing through it edits the list.
    auto chunk = [](std::vector<PngChunk>& c, const char* type) -> PngChunk& {
        return *std::find_if(c.begin(), c.end(), [&](const PngChunk& k) { return k.type == type; });
    };
    // Builds an edit of one IHDR data byte. Width and height take bytes 0 to 7, then come bit
    // depth (8), colour type (9), compression (10), filter (11) and interlacing (12), which are
    // the positions the cases below use.
    auto ihdrByte = [&](std::size_t at, std::uint8_t value) {
        return [=](std::vector<PngChunk>& c) { chunk(c, "IHDR").data[at] = value; };
    };
    // Builds an edit that inserts a chunk before the first one of type `before`. "IDAT" therefore
    // means ahead of all image data and "IEND" means after it. Repeated insertions at the same
    // type keep their call order.
    auto insertBefore = [](const char* before, PngChunk added) {
        // Captures by value, because `before` and `added` are parameters that are gone when the
        // returned edit runs.
        return [=](std::vector<PngChunk>& c) {
            auto it = std::find_if(c.begin(), c.end(), [&](const PngChunk& k) { return k.type == before; });
            c.insert(it, added);
        };
    };
    const PngChunk srgb{"sRGB", {0}, std::nullopt};
    const PngChunk gama{"gAMA", {0, 0, 0xB1, 0x8F}, std::nullopt};
    const PngChunk phys{"pHYs", {0, 0, 0x0E, 0xC3, 0, 0, 0x0E, 0xC3, 1}, std::nullopt};
    const PngChunk chrm{"cHRM", std::vector<std::uint8_t>(32, 1), std::nullopt};
    const PngChunk firefoxMark{"deBG", std::vector<std::uint8_t>(16, 0), std::nullopt};
    // One count of significant bits for each of four channels. The cases below vary its length and
    // push a value to 9 and to 0, just outside 1 to 8, the range for 8-bit samples.
    const PngChunk sbit{"sBIT", {8, 8, 8, 8}, std::nullopt};
    // The cases index the list directly and rely on its layout: 0 is IHDR, 1 and 2 are the two
    // IDAT chunks, and IEND is last. If pngChunks() split the data differently, these edits would
    // hit the wrong chunks.
    const std::vector<PngCase> cases = {
        {"as made", [](auto&) {}, true},
        {"colour chunks before the data",
         [&](auto& c) {
             // Each insertion lands directly before the first IDAT, so the result is IHDR, sRGB,
             // gAMA, cHRM, pHYs, IDAT, IDAT, IEND.
             insertBefore("IDAT", srgb)(c);
             insertBefore("IDAT", gama)(c);
             insertBefore("IDAT", chrm)(c);
             insertBefore("IDAT", phys)(c);
         },
         true},
        {"one IDAT",
         [](auto& c) {
             // IDAT chunks are consecutive pieces of one zlib stream, so joining their data leaves
             // the image unchanged. The second piece must be appended before its chunk is erased.
             c[1].data.insert(c[1].data.end(), c[2].data.begin(), c[2].data.end());
             c.erase(c.begin() + 2);
         },
         true},
        {"IHDR CRC", [](auto& c) { c[0].crc = testing::pngCrc("IHDR", c[0].data) ^ 1; }, false},
        {"IDAT CRC", [](auto& c) { c[2].crc = 0; }, false},
        {"IEND CRC", [](auto& c) { c.back().crc = 0; }, false},
        {"16-bit depth", ihdrByte(8, 16), false},
        {"palette colour", ihdrByte(9, 3), false},
        {"grey with alpha", ihdrByte(9, 4), false},
        {"compression method", ihdrByte(10, 1), false},
        {"filter method", ihdrByte(11, 1), false},
        {"interlaced", ihdrByte(12, 1), false},
        {"IHDR too long", [](auto& c) { c[0].data.push_back(0); }, false},
        {"IHDR not first", [&](auto& c) { std::swap(c[0], c[1]); }, false},
        {"second IHDR", [](auto& c) { c.insert(c.begin() + 1, c[0]); }, false},
        {"no image data", [](auto& c) { c.erase(c.begin() + 1, c.begin() + 3); }, false},
        {"empty image data",
         [](auto& c) {
             // Both IDAT chunks stay but carry nothing, unlike the case above that removes them; a
             // test for the mere presence of IDAT would let this through.
             c[1].data.clear();
             c[2].data.clear();
         },
         false},
        {"not a zlib stream", [](auto& c) { c[1].data[0] = 0x79; }, false},
        {"split image data", [&](auto& c) { c.insert(c.begin() + 2, phys); }, false},
        {"colour chunk after the data", [&](auto& c) { insertBefore("IEND", srgb)(c); }, false},
        {"repeated colour chunk",
         [&](auto& c) {
             // A single gAMA in this place is accepted above, so the repetition is what must be
             // refused.
             insertBefore("IDAT", gama)(c);
             insertBefore("IDAT", gama)(c);
         },
         false},
        {"sRGB of two bytes",
         [&](auto& c) {
             // The accepted sRGB chunk has one byte; this one differs in length only.
             insertBefore("IDAT", PngChunk{"sRGB", {0, 0}, std::nullopt})(c);
         },
         false},
        {"text chunk",
         [&](auto& c) {
             // The data is a keyword, a zero byte and the text, a proper form for tEXt. It must be
             // refused for its type, not for a defect.
             insertBefore("IDAT", PngChunk{"tEXt", {'a', 0, 'b'}, std::nullopt})(c);
         },
         false},
        {"private chunk",
         [&](auto& c) {
             // Placed where deBG is accepted, so position cannot be the reason: an unfamiliar
             // ancillary chunk is refused, not skipped.
             insertBefore("IEND", PngChunk{"prVt", {1}, std::nullopt})(c);
         },
         false},
        // Firefox's canvas appends a 16-byte "deBG" after the image data.
        {"Firefox's deBG after the data", [&](auto& c) { insertBefore("IEND", firefoxMark)(c); }, true},
        // WebKitGTK's canvas writes IHDR, sRGB, sBIT, IDAT, IEND.
        {"WebKitGTK's sRGB and sBIT before the data",
         [&](auto& c) {
             insertBefore("IDAT", srgb)(c);
             insertBefore("IDAT", sbit)(c);
         },
         true},
        {"sBIT after the data", [&](auto& c) { insertBefore("IEND", sbit)(c); }, false},
        {"two sBIT",
         [&](auto& c) {
             // One sBIT in this place is accepted in the WebKitGTK case, so this isolates the
             // repetition.
             insertBefore("IDAT", sbit)(c);
             insertBefore("IDAT", sbit)(c);
         },
         false},
        {"sBIT of 3 bytes",
         [&](auto& c) {
             // Three values would suit an image without alpha, whereas the accepted chunk has
             // four.
             insertBefore("IDAT", PngChunk{"sBIT", {8, 8, 8}, std::nullopt})(c);
         },
         false},
        {"sBIT of 9 bits",
         [&](auto& c) {
             // The third channel claims more significant bits than an 8-bit sample has. The other
             // three keep their accepted value, so each byte has to be checked, not just the
             // first.
             insertBefore("IDAT", PngChunk{"sBIT", {8, 8, 9, 8}, std::nullopt})(c);
         },
         false},
        {"sBIT of 0 bits",
         [&](auto& c) {
             insertBefore("IDAT", PngChunk{"sBIT", {0, 8, 8, 8}, std::nullopt})(c);
         },
         false},
        {"deBG before the data", [&](auto& c) { insertBefore("IDAT", firefoxMark)(c); }, false},
        {"deBG between the data", [&](auto& c) { c.insert(c.begin() + 2, firefoxMark); }, false},
        {"two deBG",
         [&](auto& c) {
             // One deBG before IEND is accepted above; a second in the same place is not.
             insertBefore("IEND", firefoxMark)(c);
             insertBefore("IEND", firefoxMark)(c);
         },
         false},
        {"deBG of 15 bytes",
         [&](auto& c) {
             // One byte short of the accepted 16, so both the length and the name of the mark
             // count.
             insertBefore("IEND", PngChunk{"deBG", std::vector<std::uint8_t>(15, 0), std::nullopt})(c);
         },
         false},
        {"palette",
         [&](auto& c) {
             insertBefore("IDAT", PngChunk{"PLTE", {0, 0, 0}, std::nullopt})(c);
         },
         false},
        {"animation",
         [&](auto& c) {
             // acTL announces an animated PNG, and only still images are accepted.
             insertBefore("IDAT", PngChunk{"acTL", {0, 0, 0, 1, 0, 0, 0, 0}, std::nullopt})(c);
         },
         false},
        {"IEND with data", [](auto& c) { c.back().data = {0}; }, false},
        {"no IEND", [](auto& c) { c.pop_back(); }, false},
        {"chunk after IEND", [&](auto& c) { c.push_back(c.back()); }, false},
    };
    // Each round builds its own chunk list, so one case's edit cannot leak into the next. The name
    // is printed on failure, since all cases share one assertion line.
    for (const auto& c : cases) {
        auto chunks = testing::pngChunks(5, 4);
        c.change(chunks);
        EXPECT_EQ(ChatImage::isAcceptable(testing::base64(testing::pngBytes(chunks))), c.accepted) << c.name;
    }

    // Whole-file faults that chunk edits cannot express.
    const auto good = testing::pngBytes(testing::pngChunks(5, 4));
    // These edits work on the finished bytes, each on its own copy of `good`.
    auto trailing = good;
    trailing.push_back(0);
    EXPECT_FALSE(ChatImage::isAcceptable(testing::base64(trailing))) << "a byte after IEND";
    auto truncated = good;
    // The IEND chunk takes 12 bytes: a length, a type and a CRC of 4 each, with no data. Cutting
    // 13 therefore also removes one byte of the chunk before it.
    truncated.resize(truncated.size() - 13);  // IEND and the last CRC byte gone: IDAT overruns
    EXPECT_FALSE(ChatImage::isAcceptable(testing::base64(truncated))) << "truncated";
    auto overlong = good;
    // The 8-byte signature comes first, then the big-endian chunk length, whose lowest byte is at
    // offset 11. IHDR's proper length is 13, so 14 makes the reader take one CRC byte as data.
    overlong[8 + 3] = 14;  // IHDR's length runs into its CRC
    EXPECT_FALSE(ChatImage::isAcceptable(testing::base64(overlong))) << "chunk length";
    EXPECT_FALSE(ChatImage::isAcceptable("R0lGODlhAQABAAAAACw=")) << "not a PNG";

    // Sides of 1 to 1280 pixels; the base64 text at most 262,144 characters.
    EXPECT_TRUE(ChatImage::isAcceptable(testing::pngBase64(1, 1)));
    // The largest side is tried in both directions at once; the next two lines exceed it in one
    // direction each, so width and height are both checked.
    EXPECT_TRUE(ChatImage::isAcceptable(testing::pngBase64(1280, 1280)));
    EXPECT_FALSE(ChatImage::isAcceptable(testing::pngBase64(1281, 10)));
    EXPECT_FALSE(ChatImage::isAcceptable(testing::pngBase64(10, 1281)));
    EXPECT_FALSE(ChatImage::isAcceptable(testing::pngBase64(10, 0)));
    const auto largest = testing::pngBase64(220, 220, false, true);
    // Shows that the first image is within the limit before it is judged. At four bytes a pixel
    // without any gain from compression, 220 x 220 is 193,600 bytes or about 258,000 base64
    // characters, just below 262,144; 230 x 230 is 211,600 bytes or about 282,000.
    ASSERT_LE(largest.size(), ChatImage::maxBase64Length);
    EXPECT_TRUE(ChatImage::isAcceptable(largest));
    EXPECT_FALSE(ChatImage::isAcceptable(testing::pngBase64(230, 230, false, true)));
}

// A chat record as JSON text, the sender's permission to send images, and whether it must pass
// both decoding and the rules.
struct ChatCase {
    const char* name;
    std::string json;
    bool allowImages;
    bool accepted;
};

TEST(ChatRules, Table) {
    // Exactly the longest text allowed. The table uses it as it is and then with one more "x", so
    // the limit is tested on both sides.
    const std::string limit(16384, 'x');
    const std::vector<ChatCase> cases = {
        {"text", R"({"id":"A-1","kind":"text","text":"hi"})", false, true},
        {"code with spaces", R"({"id":"a","kind":"code","text":" hi "})", false, true},
        {"blank", R"({"id":"a","kind":"text","text":" \n\t\u00a0\u3000"})", false, false},
        {"16384 bytes", R"({"id":"a","kind":"text","text":")" + limit + R"("})", false, true},
        {"16385 bytes", R"({"id":"a","kind":"text","text":")" + limit + R"(x"})", false, false},
        {"bad id", R"({"id":"a.b","kind":"text","text":"hi"})", false, false},
        {"long id", R"({"id":")" + std::string(129, 'a') + R"(","kind":"text","text":"hi"})", false, false},
        {"unknown kind", R"({"id":"a","kind":"video","text":"hi"})", false, false},
        {"missing text", R"({"id":"a","kind":"text"})", false, false},
        {"host image", R"({"id":"a","kind":"image","text":")" + testing::pngBase64(2, 2) + R"("})", false, false},
        {"helper image", R"({"id":"a","kind":"image","text":")" + testing::pngBase64(2, 2) + R"("})", true, true},
        {"helper bad image", R"({"id":"a","kind":"image","text":"aGk="})", true, false},
    };
    for (const auto& c : cases) {
        // The record decodes first (members and kind), then the rules apply.
        std::optional<wire::ChatSend> message;
        // A DecodingError leaves `message` empty, which counts as not accepted. Any other
        // exception escapes and fails the test, so malformed JSON in the table would not pass for
        // a refusal.
        try {
            message = wire::ChatSend::fromJson(json::parse(c.json).as_object());
        } catch (const DecodingError&) {}
        // nullopt here means either that the rules found nothing wrong or that there was no
        // message to judge, which is why the next line tests `message` as well.
        const auto refusal = message ? ChatRules::refusal(*message, c.allowImages) : std::nullopt;
        EXPECT_EQ(message && !refusal, c.accepted) << c.name;
        if (refusal) {
            EXPECT_EQ(*refusal, "invalid_message") << c.name;
        }
    }
}

// A one-byte frame whose value identifies it, so a test can tell which frames survived.
Bytes frame(std::uint8_t marker) { return Bytes{marker}; }

// The queue holds three video frames here, and a fourth delta empties it. A delta can be decoded
// only after the frames before it, so once one is lost the rest are useless until a key frame.
TEST(OutgoingQueue, VideoRestartsAtKeyframeWhenBehind) {
    OutgoingQueue q(OutgoingQueue::Limits{.texts = 8});
    q.pushVideo(frame(1), false);  // a delta before any key frame: dropped
    EXPECT_EQ(q.queuedVideo(), 0u);
    q.pushVideo(frame(2), true);
    q.pushVideo(frame(3), false);
    q.pushVideo(frame(4), false);
    EXPECT_EQ(q.queuedVideo(), 3u);
    q.pushVideo(frame(5), false);  // full: everything goes, wait for a key frame
    EXPECT_EQ(q.queuedVideo(), 0u);
    EXPECT_TRUE(q.waitingForKeyframe());
    q.pushVideo(frame(6), false);
    EXPECT_EQ(q.queuedVideo(), 0u);
    q.pushVideo(frame(7), true);
    auto item = q.pop();
    ASSERT_TRUE(item);
    EXPECT_EQ(std::get<OutgoingQueue::Binary>(*item).bytes, frame(7));
    // Frame 1 came before any key frame, 2, 3 and 4 were cleared, 5 caused the clearing, and 6
    // arrived during the wait: six in all. Frame 7 was sent.
    EXPECT_EQ(q.stats().videoDropped, 6u);
}

// A key frame needs nothing before it, so frames 1 and 2 are dropped when 3 arrives and the queue
// holds one frame instead of three.
TEST(OutgoingQueue, KeyframeReplacesQueuedVideo) {
    OutgoingQueue q(OutgoingQueue::Limits{.texts = 8});
    q.pushVideo(frame(1), true);
    q.pushVideo(frame(2), false);
    q.pushVideo(frame(3), true);
    EXPECT_EQ(q.queuedVideo(), 1u);
}

// The age bound: a delta that finds the oldest waiting frame too old, or whose turn comes too
// late, restarts the stream; what the helper gets resumes at a key frame, and every delta it
// gets follows the one before it (the decoder's reference chain holds).
TEST(OutgoingQueue, VideoAgeBoundRestartsAtKeyframeAndKeepsTheChain) {
    using namespace std::chrono_literals;
    // The count limit of 100 is far above what the steps queue, so only the age limit can cause a
    // restart.
    OutgoingQueue q(OutgoingQueue::Limits{.texts = 8, .video = 100, .videoAge = 200ms});
    // Every push and pop is given a time computed from this one. No step waits for the real clock,
    // so the result does not depend on how fast the machine runs.
    const auto t0 = OutgoingQueue::Clock::now();
    std::vector<std::uint8_t> sent;
    // Drains the queue as a writer would at that moment and records the markers sent. std::get
    // would throw if anything but a binary item came out.
    auto popVideo = [&](OutgoingQueue::Clock::time_point at) {
        while (auto item = q.pop(at)) sent.push_back(std::get<OutgoingQueue::Binary>(*item).bytes.at(0));
    };
    // One arrival: when, which marker, whether it is a key frame, and whether the link takes
    // everything waiting right after it.
    struct Step {
        int atMs;
        std::uint8_t marker;
        bool key;
        bool popAfter;
    };
    // Markers: 10, 20, ... key frames; the deltas after one count up from it.
    const Step steps[] = {
        {0, 10, true, true},     {33, 11, false, true},   // sent at once
        {66, 12, false, false},  {100, 13, false, false}, // the link stalls: 12, 13 wait
        {300, 14, false, false},                          // 12 waited 234 ms: restart, 14 dropped too
        {333, 15, false, true},                           // no reference: dropped
        {400, 20, true, false},  {433, 21, false, false},
        {700, 22, false, true},  // 20 (a key frame) and 21 have waited too long: all go, 22 too
        {733, 23, false, true},                           // waiting for a key frame again
        {800, 30, true, true},   {833, 31, false, true},  // resumes
    };
    for (const Step& step : steps) {
        const auto at = t0 + std::chrono::milliseconds(step.atMs);
        q.pushVideo(frame(step.marker), step.key, at);
        if (step.popAfter) popVideo(at);
    }
    // A delta whose turn comes after 300 ms: not sent; the next key frame is.
    q.pushVideo(frame(32), false, t0 + 900ms);
    // Frame 32 was pushed at 900 ms and is 300 ms old here, over the 200 ms limit. No new frame
    // arrives to reveal that, so pop() itself has to check the age.
    popVideo(t0 + 1200ms);
    EXPECT_TRUE(q.waitingForKeyframe());
    q.pushVideo(frame(40), true, t0 + 1233ms);
    popVideo(t0 + 1233ms);
    EXPECT_EQ(sent, (std::vector<std::uint8_t>{10, 11, 30, 31, 40}));
    // A sent marker must be a key frame (a multiple of 10) or one more than the marker sent before
    // it. So 30 may follow 11, but 21 could follow only 20.
    for (std::size_t i = 1; i < sent.size(); ++i) {
        EXPECT_TRUE(sent[i] % 10 == 0 || sent[i] == sent[i - 1] + 1) << "delta " << int(sent[i]) << " after "
                                                                     << int(sent[i - 1]);
    }
    const auto& drops = q.stats().videoDrops;
    EXPECT_EQ(drops.age, 7u);          // 12, 13, 14 and 20, 21, 22 at a push; 32 at its turn
    EXPECT_EQ(drops.noReference, 2u);  // 15, 23
    // One at 300 ms, one at 700 ms and one when frame 32 came up at 1200 ms. The deltas 15 and 23
    // arrived while the queue was already waiting, so they start no further restart.
    EXPECT_EQ(q.stats().restarts, 3u);
    EXPECT_FALSE(q.waitingForKeyframe());
}

// The two kinds overflow in opposite ways: audio discards its oldest packet to admit the new one,
// while text refuses the new one and reports it, so queued texts are not lost.
TEST(OutgoingQueue, AudioDropsOldestAndTextComesFirst) {
    OutgoingQueue q(OutgoingQueue::Limits{.texts = 2});
    for (std::uint8_t i = 0; i < 25; ++i) q.pushAudio(frame(i));
    // 25 packets into 20 places push out 0 to 4. Packet 5 is therefore the first audio to leave,
    // after both texts, although the texts were queued later.
    EXPECT_EQ(q.queuedAudio(), 20u);
    EXPECT_EQ(q.stats().audioDropped, 5u);
    EXPECT_TRUE(q.pushText("a"));
    EXPECT_TRUE(q.pushText("b"));
    EXPECT_FALSE(q.pushText("c"));  // bounded
    EXPECT_EQ(std::get<OutgoingQueue::Text>(*q.pop()).json, "a");
    EXPECT_EQ(std::get<OutgoingQueue::Text>(*q.pop()).json, "b");
    EXPECT_EQ(std::get<OutgoingQueue::Binary>(*q.pop()).bytes, frame(5));
}

// The queue stores a function instead of finished text. Many changes thus cost one snapshot, and
// it shows the state at the moment of writing.
TEST(OutgoingQueue, OneSnapshotWaitsInItsPlaceAndIsMadeWhenWritten) {
    OutgoingQueue q(OutgoingQueue::Limits{.texts = 8});
    int state = 1;
    int made = 0;
    // Captures by reference, so it reads `state` when called, and `made` counts the calls. Both
    // must outlive every queued copy.
    auto snapshot = [&] {
        ++made;
        return "snapshot " + std::to_string(state);
    };
    q.pushText("a");
    q.pushSnapshot(snapshot);
    q.pushText("b");
    for (int i = 0; i < 100; ++i) q.pushSnapshot(snapshot);  // merged into the waiting one
    // Changed after all the pushes, so a text made at push time would read "snapshot 1"; the
    // expected "snapshot 2" shows that it is made later.
    state = 2;
    EXPECT_EQ(q.stats().snapshotsMerged, 100u);
    EXPECT_EQ(made, 0);
    EXPECT_EQ(std::get<OutgoingQueue::Text>(*q.pop()).json, "a");
    // Handed out in its place, made by the writer when it gets to it.
    auto waiting = q.pop();
    // pop() hands over the function without calling it; the count rises only with make() on the
    // next line and ends at 1.
    EXPECT_EQ(made, 0);
    EXPECT_EQ(std::get<OutgoingQueue::Snapshot>(*waiting).make(), "snapshot 2");
    EXPECT_EQ(std::get<OutgoingQueue::Text>(*q.pop()).json, "b");
    EXPECT_FALSE(q.pop());
    EXPECT_EQ(made, 1);
    // Once handed out, the next change queues a new one.
    q.pushSnapshot(snapshot);
    EXPECT_TRUE(q.snapshotWaiting());
}

// The count limits are set too high to matter, so the refusals come from the byte limits alone.
TEST(OutgoingQueue, TextAndVideoAreBoundedInBytes) {
    OutgoingQueue q(OutgoingQueue::Limits{.texts = 100, .textBytes = 1000, .video = 10, .videoBytes = 1000});
    // A text over the byte limit is taken when no other text is queued; otherwise it could never
    // be sent. While it waits it uses up the allowance, so even a single character is refused.
    EXPECT_TRUE(q.pushText(std::string(1500, 'x')));  // alone it still goes
    EXPECT_FALSE(q.pushText("y"));
    q.pop();
    EXPECT_TRUE(q.pushText(std::string(600, 'x')));
    // 600 + 401 is 1001, one over the limit. The 400 on the next line makes exactly 1000, which
    // still fits, and the refused text must not have been counted.
    EXPECT_FALSE(q.pushText(std::string(401, 'x')));
    EXPECT_TRUE(q.pushText(std::string(400, 'x')));
    EXPECT_EQ(q.queuedTextBytes(), 1000u);

    q.pushVideo(Bytes(600), true);
    q.pushVideo(Bytes(300), false);
    // 600 + 300 is 900 bytes, under the limit; the next 200 would make 1100.
    EXPECT_EQ(q.queuedVideo(), 2u);
    q.pushVideo(Bytes(200), false);  // over 1000 bytes: restart at the next key frame
    EXPECT_EQ(q.queuedVideo(), 0u);
    EXPECT_TRUE(q.waitingForKeyframe());
}

// Closing discards the video already queued but keeps the text queued before it, so the helper
// still gets the final message. After the close item the queue gives nothing more.
TEST(OutgoingQueue, CloseFollowsQueuedTextsAndDropsMedia) {
    OutgoingQueue q(OutgoingQueue::Limits{.texts = 8});
    q.pushVideo(frame(1), true);
    q.pushText("ended");
    q.pushClose(1000, "Session ended");
    q.pushText("late");  // ignored once closing
    EXPECT_EQ(std::get<OutgoingQueue::Text>(*q.pop()).json, "ended");
    EXPECT_EQ(std::get<OutgoingQueue::Close>(*q.pop()).code, 1000);
    EXPECT_FALSE(q.pop());
}

// A peer that "writes" at once: relayed buffers go straight back to the pool
// the room gave it, as after a socket write; audio packets are kept.
class WritingPeer final : public Peer {
public:
    void sendText(std::string) override {}
    void sendSnapshot(std::function<std::string()>) override {}
    // Uses videoPool_ unchecked, so usePools() must have been called before the first frame.
    void sendVideo(Bytes frame, bool) override { videoPool_->give(std::move(frame)); }
    // Keeps the buffer itself, so a test can look at its capacity and not only at its contents.
    void sendAudio(Bytes packet) override { audio.push_back(std::move(packet)); }
    void restartVideo() override {}
    // Only the video pool is kept; the second one is ignored because this peer returns no audio
    // buffers.
    void usePools(std::shared_ptr<BufferPool> video, std::shared_ptr<BufferPool>) override {
        videoPool_ = std::move(video);
    }
    void close(std::uint16_t, std::string) override {}
    // Always the present moment, so this peer never looks silent.
    std::chrono::steady_clock::time_point lastHeard() const override { return std::chrono::steady_clock::now(); }
    const std::string& label() const override { return label_; }

    std::vector<Bytes> audio;

private:
    std::shared_ptr<BufferPool> videoPool_;
    std::string label_ = "writing peer";
};

// The room gets hashes of the two tokens while the peers present the plain text. The order of the
// calls matters: each expected code depends on which admissions came before.
TEST(RoomAdmission, RefusalsNameTheirCode) {
    boost::asio::io_context io;
    auto room = std::make_shared<Room>(io.get_executor(), SessionLimits{}, "room", sha256("host"), sha256("helper"), 1,
                                       nullptr);
    // Makes a fresh peer on every call, so no admission can depend on reusing an earlier
    // connection.
    auto peer = [] { return std::make_shared<WritingPeer>(); };
    EXPECT_EQ(room->admitHost(Channel::control, wire::HostAuth{"wrong", "c", {}}, peer()), wire::codeUnauthorized);
    // The token is right, but no control channel is open yet, and the media channels depend on
    // one.
    EXPECT_EQ(room->admitHost(Channel::video, wire::HostAuth{"host", "c", {}}, peer()), wire::codeNotConnected);
    // The host's token does not open the helper's place.
    EXPECT_EQ(room->admitHelper(wire::HelperAuth{"host", true, {}}, peer()), wire::codeUnauthorized);
    // Also shows that the refused attempts above did not take the place. An ASSERT, because the
    // checks that follow need this control channel.
    ASSERT_EQ(room->admitHost(Channel::control, wire::HostAuth{"host", "c", {}}, peer()), std::nullopt);
    EXPECT_EQ(room->admitHost(Channel::control, wire::HostAuth{"host", "other", {}}, peer()), wire::codeOccupied);
    // The second value must match the one the control channel gave: "other" is refused, while "c"
    // on the next line is admitted.
    EXPECT_EQ(room->admitHost(Channel::audio, wire::HostAuth{"host", "other", {}}, peer()), wire::codeNotConnected);
    EXPECT_EQ(room->admitHost(Channel::audio, wire::HostAuth{"host", "c", {}}, peer()), std::nullopt);
    room->shutdown();
    // The same credentials that were admitted before now get a different code, so a closed room
    // can be told from a wrong token.
    EXPECT_EQ(room->admitHost(Channel::control, wire::HostAuth{"host", "c", {}}, peer()), wire::codeUnavailable);
    EXPECT_EQ(room->admitHelper(wire::HelperAuth{"helper", true, {}}, peer()), wire::codeUnavailable);
}

// Audio packets wait at the helper's peer while video buffers go back to a pool. If the relay took
// audio buffers from the video pool, each small packet would keep a large buffer out of use.
TEST(RoomRelay, AudioPacketsDoNotHoldVideoBuffers) {
    boost::asio::io_context io;
    auto room = std::make_shared<Room>(io.get_executor(), SessionLimits{}, "room", sha256("host"), sha256("helper"), 1,
                                       nullptr);
    auto control = std::make_shared<WritingPeer>();
    auto video = std::make_shared<WritingPeer>();
    auto audio = std::make_shared<WritingPeer>();
    auto helper = std::make_shared<WritingPeer>();
    // The control channel has to be admitted first, since the media channels are refused without
    // it.
    ASSERT_EQ(room->admitHost(Channel::control, wire::HostAuth{"host", "c", {}}, control), std::nullopt);
    ASSERT_EQ(room->admitHost(Channel::video, wire::HostAuth{"host", "c", {}}, video), std::nullopt);
    ASSERT_EQ(room->admitHost(Channel::audio, wire::HostAuth{"host", "c", {}}, audio), std::nullopt);
    ASSERT_EQ(room->admitHelper(wire::HelperAuth{"helper", true, {}}, helper), std::nullopt);
    // Announces sharing and system audio before any media is sent.
    room->hostMessage(
        Channel::control, control,
        wire::decodeClientMessage(R"({"type":"state","sharing":true,"systemAudio":true,"microphone":false})",
                                  wire::Role::host));
    // Video goes first so that the peer has already returned buffers to the pool when the audio
    // arrives; without them there would be no large buffer for a packet to take.
    for (std::uint64_t i = 0; i < 8; ++i) {
        const auto unit = testing::makeAccessUnit(true, 1'500'000, i);
        room->hostBinary(Channel::video, video, unit);
    }
    const std::vector<std::uint8_t> packet(321, 0);
    for (int i = 0; i < 20; ++i) room->hostBinary(Channel::audio, audio, packet);
    // Without this check, a relay that delivered nothing would pass the size limit below.
    ASSERT_EQ(helper->audio.size(), 20u);
    std::size_t held = 0;
    // Adds up capacity, not size: a 321-byte packet in a reused video buffer would still report a
    // size of 321. The bound comes to 81,920 bytes, an average of 4096 a packet.
    for (const auto& p : helper->audio) held += p.capacity();
    EXPECT_LT(held, 20u * 4096) << "20 audio packets hold " << held << " bytes";
    room->shutdown();
}

// The dummy must match a real hash in prefix, length and iteration count, so checking a password
// against it asks for the same number of rounds as a real account's hash. The last line shows that
// an unreadable count gives no value instead of a default.
TEST(PasswordHash, DummyHasTheCostAndShapeOfARealHashButMatchesNothing) {
    const auto dummy = PasswordHash::dummy(1234);
    EXPECT_TRUE(dummy.starts_with("pbkdf2-sha256$1234$"));
    EXPECT_EQ(dummy.size(), PasswordHash::make("x", 1234).size());
    EXPECT_EQ(PasswordHash::iterationsOf(dummy), 1234u);
    EXPECT_FALSE(PasswordHash::verify("x", dummy));
    EXPECT_FALSE(PasswordHash::iterationsOf("pbkdf2-sha256$x$a$b"));
}

using namespace std::chrono_literals;

// Small limits that a few calls can reach. The second failure starts a wait of 1 s, which doubles
// up to 4 s.
SignInThrottle::Settings throttleSettings() {
    SignInThrottle::Settings s;
    s.maxPending = 3;
    s.maxPendingPerAddress = 2;
    s.failuresBeforeBackoff = 2;
    s.backoff = 1s;
    s.backoffMax = 4s;
    return s;
}

// The slots must stay in named variables, because a slot is given back when it is destroyed and
// the later admissions would then succeed.
TEST(SignInThrottle, SlotsAreBoundedInAllAndPerAddress) {
    SignInThrottle throttle(throttleSettings());
    const auto t = SignInThrottle::Clock::now();
    using Reason = SignInThrottle::Refused::Reason;
    // std::get throws if a slot was granted after all, so an unexpected admission fails the test
    // here.
    auto reason = [](const std::variant<SignInThrottle::Slot, SignInThrottle::Refused>& r) {
        return std::get<SignInThrottle::Refused>(r).reason;
    };
    auto a1 = throttle.admit("x@e", "10.0.0.1", t);
    auto a2 = throttle.admit("y@e", "10.0.0.1", t);
    ASSERT_TRUE(std::holds_alternative<SignInThrottle::Slot>(a1));
    ASSERT_TRUE(std::holds_alternative<SignInThrottle::Slot>(a2));
    // Two of the three places are taken, so there is room overall; the refusal comes from the
    // limit of two per address.
    EXPECT_EQ(reason(throttle.admit("z@e", "10.0.0.1", t)), Reason::addressBusy);
    auto b1 = throttle.admit("z@e", "10.0.0.2", t);
    ASSERT_TRUE(std::holds_alternative<SignInThrottle::Slot>(b1));
    // This address has nothing pending, so only the overall limit of three can refuse it.
    EXPECT_EQ(reason(throttle.admit("w@e", "10.0.0.3", t)), Reason::busy);
    EXPECT_EQ(throttle.pending(), 3u);
}

TEST(SignInThrottle, ASlotIsGivenBackWhenTheCheckThrows) {
    SignInThrottle throttle(throttleSettings());
    const auto t = SignInThrottle::Clock::now();
    // Five rounds against a limit of two per address: if unwinding did not give the slot back, the
    // third round would already be refused.
    for (int i = 0; i < 5; ++i) {
        try {
            auto admitted = throttle.admit("x@e", "10.0.0.1", t);
            ASSERT_TRUE(std::holds_alternative<SignInThrottle::Slot>(admitted)) << i;
            // After the move, `admitted` still holds an emptied slot, and both objects are
            // destroyed. Only the new owner may give the place back, and it must do so exactly
            // once.
            auto moved = std::move(std::get<SignInThrottle::Slot>(admitted));
            throw std::runtime_error("verification failed");
        } catch (const std::runtime_error&) {}
    }
    EXPECT_EQ(throttle.pending(), 0u);
}

TEST(SignInThrottle, FailuresBackOffDoublingUpToTheMaximum) {
    SignInThrottle throttle(throttleSettings());
    auto t = SignInThrottle::Clock::now();
    // The seconds to wait, or 0 when admitted. A slot granted here is destroyed on return, so
    // asking does not use up the pending limits.
    auto retryAfter = [&](std::string_view email, std::string_view address) -> std::int64_t {
        auto admitted = throttle.admit(email, address, t);
        if (auto* refused = std::get_if<SignInThrottle::Refused>(&admitted)) return refused->retryAfter.count();
        return 0;
    };
    // Failure: the wait that follows it (0: none).
    const std::int64_t waits[] = {0, 1, 2, 4, 4};
    for (std::int64_t expected : waits) {
        // The clock was moved on by exactly the last wait, so this also shows that a wait is over
        // at its end, not one tick later.
        ASSERT_EQ(retryAfter("x@e", "10.0.0.1"), 0);
        throttle.failed("x@e", "10.0.0.1", t);
        // Pairs the failed e-mail address with a client address that never failed, and the next
        // line does the reverse. Each wait can then come from one side only.
        EXPECT_EQ(retryAfter("x@e", "10.0.0.9"), expected) << "the e-mail address";
        EXPECT_EQ(retryAfter("other@e", "10.0.0.1"), expected) << "the client address";
        t += std::chrono::seconds(expected);
    }
    // Success clears the e-mail address only.
    throttle.failed("x@e", "10.0.0.1", t);
    throttle.succeeded("x@e");
    EXPECT_EQ(retryAfter("x@e", "10.0.0.9"), 0);
    // The client address keeps its full wait after the success; otherwise one good sign-in would
    // wipe out the failures counted against that address.
    EXPECT_EQ(retryAfter("y@e", "10.0.0.1"), 4);
    // E-mail addresses are compared without case.
    throttle.failed("Case@E", "10.0.0.2", t);
    throttle.failed("case@e", "10.0.0.3", t);
    // Two failures under two spellings, each from its own client address. Only if the spellings
    // share one count does it reach two and give the 1 s wait; the address asked from here has no
    // failures.
    EXPECT_EQ(retryAfter("CASE@e", "10.0.0.4"), 1);
}

TEST(AccountStoreFile, ANewDatabaseIsReadableByItsOwnerOnly) {
    char pattern[] = "/tmp/vantorel-db-XXXXXX";
    ASSERT_TRUE(::mkdtemp(pattern));
    const std::string path = std::string(pattern) + "/accounts.sqlite3";
    // With this mask a file created in the usual way would get mode 0644, so 0600 must come from
    // the store. The mask belongs to the whole process, so the old one is put back once the store
    // has been closed.
    const mode_t previous = ::umask(022);
    {
        // Making the schema writes to the file (and its journal or WAL).
        SqliteAccountStore store{path, {}, [] { return std::int64_t{1'700'000'000'000}; }};
    }
    ::umask(previous);
    for (const std::string& file : {path, path + "-wal", path + "-shm", path + "-journal"}) {
        struct stat info {};
        // Which side files remain depends on SQLite's journal mode and on the store having been
        // closed, so absent ones are skipped.
        if (::stat(file.c_str(), &info) != 0) continue;
        EXPECT_EQ(info.st_mode & 0777, 0600u) << file;
    }
    std::filesystem::remove_all(pattern);
}

// One character on each side of the "@" is enough and no dot is required. The refused forms have
// an empty side, no "@" or two, or white space, including a line break at the very end.
TEST(AccountStore, EmailForm) {
    for (const char* good : {"a@b", "first.last+tag@example.org"})
        EXPECT_TRUE(AccountStore::isValidEmail(good)) << good;
    for (const char* bad : {"", "ab", "@ab", "ab@", "a@@b", "a b@c", "a@b\n"}) {
        EXPECT_FALSE(AccountStore::isValidEmail(bad)) << bad;
    }
}

// One object is changed step by step, so every expectation depends on the settings left by the
// lines above; inserting or reordering steps changes what is tested.
TEST(ServerConfig, DeploymentRules) {
    ServerConfig config;
    config.webRoot = "/tmp";
    EXPECT_NO_THROW(config.validate());
    config.listenAddress = "0.0.0.0";
    EXPECT_THROW(config.validate(), std::invalid_argument);  // plain HTTP off loopback
    config.tlsCertificate = "cert.pem";
    config.tlsKey = "key.pem";
    config.origin = "https://example.org";
    EXPECT_NO_THROW(config.validate());
    config.development = true;
    EXPECT_THROW(config.validate(), std::invalid_argument);  // development only on loopback
    config.development = false;
    // The certificate and key are still set here, so the missing origin is the only thing left to
    // refuse.
    config.origin.reset();
    EXPECT_THROW(config.validate(), std::invalid_argument);  // public origin needed
    config.listenAddress = "::1";
    config.tlsCertificate.reset();
    config.tlsKey.reset();
    config.development = true;
    EXPECT_NO_THROW(config.validate());

    // Development mode never serves a public name.
    config.listenAddress = "127.0.0.1";
    for (const char* origin : {"http://vantorel.example.org", "http://192.0.2.1:8080"}) {
        config.origin = origin;
        try {
            config.validate();
            ADD_FAILURE() << origin << " accepted in development mode";
        } catch (const std::invalid_argument& error) {
            // Checks the message too, because another broken rule would throw the same exception
            // type and hide a missing development check.
            EXPECT_NE(std::string(error.what()).find("development"), std::string::npos) << error.what();
        }
    }
    for (const char* origin : {"http://127.0.0.1:8080", "http://localhost:8080", "http://[::1]:8080"}) {
        config.origin = origin;
        EXPECT_NO_THROW(config.validate()) << origin;
    }
    // The origin refused in the loop above is accepted once development mode is off, with the
    // listener still on loopback and no TLS.
    config.development = false;
    config.origin = "http://vantorel.example.org";
    EXPECT_NO_THROW(config.validate());

    for (const char* good : {"a", "east2", "ABCDEFGHIJKLMNOP"}) {
        config.instanceId = good;
        EXPECT_NO_THROW(config.validate()) << good;
    }
    // Letters and digits only, 1 to 16 of them: the third entry has 17, and the last is one
    // accented letter in UTF-8. "-" has to stay out because it separates the instance name from
    // the random part of a room identifier.
    for (const char* bad : {"a-b", "a_b", "ABCDEFGHIJKLMNOPQ", "a.b", "\xc3\xa9"}) {
        config.instanceId = bad;
        EXPECT_THROW(config.validate(), std::invalid_argument) << bad;
    }
}

TEST(RoomRegistry, IdentifiersCarryTheInstancePrefixOnlyWhenOneIsSet) {
    boost::asio::io_context io;
    RoomRegistry single(io.get_executor(), SessionLimits{});
    RoomRegistry named(io.get_executor(), SessionLimits{}, "b7");
    // A different argument to create() each round keeps the 20 rooms from counting against one
    // account's limit.
    for (int i = 0; i < 20; ++i) {
        const auto plain = std::get<RoomRegistry::Created>(single.create(i)).room->id();
        EXPECT_TRUE(isBase64UrlToken(plain, 22, 22)) << plain;  // as a single server always made them
        const auto prefixed = std::get<RoomRegistry::Created>(named.create(i)).room->id();
        // Cuts off the three characters of "b7-" and checks that the rest has the same
        // 22-character form as an identifier without a prefix.
        EXPECT_TRUE(prefixed.starts_with("b7-") && isBase64UrlToken(prefixed.substr(3), 22, 22)) << prefixed;
        EXPECT_TRUE(wire::isIdentifier(prefixed)) << prefixed;
        // Lookup takes the whole identifier, prefix included.
        EXPECT_EQ(named.find(prefixed)->id(), prefixed);
    }
    single.shutdown();
    named.shutdown();
}

TEST(RoomLabel, KeepsTheInstanceNameAndSixCharactersOfTheRoom) {
    // Since "-" may occur in the random part, splitting at the first or last one would go wrong.
    // The length decides: in "b7-abcd-fghijklmnopqrstuv" the last 22 characters are random and the
    // 3 before them are the name and its separator, so the label is 3 + 6 = 9 characters,
    // "b7-abcd-f".
    const std::pair<const char*, const char*> cases[] = {
        {"b7-abcdefghijklmnopqrstuv", "b7-abcdef"},
        {"abcdefghijklmnopqrstuv", "abcdef"},
        // "-" is a base64url character: the random part may hold it anywhere.
        {"-bcdefghijklmnopqrstuv", "-bcdef"},
        {"abc-efghijklmnopqrstuv", "abc-ef"},
        {"abcdefghijklmnop-rstuv", "abcdef"},
        {"abcdefghijklm-opqrstuv", "abcdef"},
        {"b7-abcd-fghijklmnopqrstuv", "b7-abcd-f"},
        {"b7-a-cdefghijklmnopq-tuvw", "b7-a-cdef"},
        {"instance16charsX-abcdefghijklmnop-rstuv", "instance16charsX-abcdef"},
        // Not made by this server (a path naming an unknown room): six characters.
        {"ab-cd", "ab-cd"},
        {"a-very-long-name-that-is-no-instance-abcdefghijklmnopqrstuv", "a-very"},
    };
    for (const auto& [id, label] : cases) EXPECT_EQ(roomLabel(id), label) << id;

    // The rooms a registry makes, with and without an instance name.
    boost::asio::io_context io;
    SessionLimits limits;
    // All 300 rooms of each registry belong to account 1, so both limits must be above 300, or
    // create() would return something other than Created and std::get would throw.
    limits.maxRooms = 400;
    limits.maxRoomsPerAccount = 400;
    RoomRegistry single(io.get_executor(), limits);
    RoomRegistry named(io.get_executor(), limits, "b7");
    // If the characters are evenly random, about 29% of 22-character parts contain a "-", so 300
    // rounds give dozens of identifiers with one in places the table does not list.
    for (int i = 0; i < 300; ++i) {
        const auto plain = std::get<RoomRegistry::Created>(single.create(1)).room->id();
        EXPECT_EQ(roomLabel(plain), plain.substr(0, 6));
        const auto prefixed = std::get<RoomRegistry::Created>(named.create(1)).room->id();
        // Nine characters are the 3 of "b7-" and the first 6 of the random part.
        EXPECT_EQ(roomLabel(prefixed), prefixed.substr(0, 9));
    }
    single.shutdown();
    named.shutdown();
}

}  // namespace
}  // namespace vantorel::server
