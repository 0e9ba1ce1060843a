/*
 * Checks how compressed media is classified and queued: H.264 access units are sorted into key
 * frames, delta frames and refused payloads, audio packets are tested for their source, codec and
 * length, and MediaBuffer holds a bounded queue of each kind. Payloads are put together from small
 * constant pieces, so that a case can leave out, reorder or damage one of them. The queue tests
 * build on the classification, because what pushVideo keeps depends on whether a payload is a key
 * frame, a delta or neither. Each queue test makes its own buffer.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <set>

#include "core/models/MediaBuffer.h"
#include "core/wire/AccessUnit.h"

namespace vantorel {
namespace {

// Only the low 8 bits of each value are kept, so the lists must stay within 0 to 255.
Bytes bytes(std::initializer_list<int> list) {
    Bytes out;
    for (int b : list) out.push_back(static_cast<std::uint8_t>(b));
    return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

const Bytes sc4 = bytes({0, 0, 0, 1});
const Bytes sc3 = bytes({0, 0, 1});
// The low five bits of a unit's first byte are its type: 0x67 is 7 and 0x68 is 8, the two
// parameter sets, 0x65 is 5, an IDR slice, and 0x41 is 1, a non-IDR slice. The top bit must be
// zero; 0xC1 in the "forbidden bit" case sets it.
const Bytes sps = bytes({0x67, 0x42, 0xC0, 0x1F});
const Bytes pps = bytes({0x68, 0xCE, 0x3C, 0x80});
const Bytes idr = bytes({0x65, 0x88, 0x84, 0x00, 0x21});
const Bytes nonIdr = bytes({0x41, 0x9A, 0x02});

// Mixes both start codes on purpose: the payload has to open with the four-byte one, while later
// units may follow either.
Bytes key() { return cat({sc4, sps, sc3, pps, sc4, idr}); }
Bytes delta() { return cat({sc4, nonIdr}); }

// The answer has three states: true for a key frame, false for a delta, empty for a refused
// payload. A key frame needs both parameter sets before its IDR slices, and the two kinds of slice
// may not mix. The bytes 41 00 00 00 01 can be read as a one-byte unit before a four-byte code or
// as 41 00 before a three-byte code; either way they are refused.
TEST(IsKeyframe, ClassifiesAccessUnits) {
    struct Case {
        const char* name;
        Bytes payload;
        std::optional<bool> expected;
    } cases[] = {
        {"sps pps idr", key(), true},
        {"delta", delta(), false},
        {"aud and sei before delta", cat({sc4, bytes({0x09, 0xF0}), sc4, bytes({0x06, 0x05, 0x01}), sc4, nonIdr}),
         false},
        {"filler ignored", cat({sc4, nonIdr, sc4, bytes({0x0C, 0xFF})}), false},
        {"two idr slices", cat({key(), sc3, idr}), true},
        {"three-byte opening", cat({sc3, nonIdr}), std::nullopt},
        {"idr without parameter sets", cat({sc4, idr}), std::nullopt},
        {"idr with only sps", cat({sc4, sps, sc4, idr}), std::nullopt},
        {"idr then non-idr", cat({key(), sc4, nonIdr}), std::nullopt},
        {"non-idr then idr", cat({sc4, sps, sc4, pps, sc4, nonIdr, sc4, idr}), std::nullopt},
        {"ends with start code", cat({delta(), sc4}), std::nullopt},
        {"ends with three-byte start code", cat({delta(), sc3}), std::nullopt},
        {"one-byte unit", cat({sc4, bytes({0x41}), sc4, nonIdr}), std::nullopt},
        {"one-byte unit before a four-byte code", cat({sc4, bytes({0x41, 0x00}), sc3, nonIdr}), std::nullopt},
        {"forbidden bit", cat({sc4, bytes({0xC1, 0x01})}), std::nullopt},
        {"unknown type", cat({sc4, bytes({0x4E, 0x01})}), std::nullopt},
        {"parameter sets only", cat({sc4, sps, sc4, pps}), std::nullopt},
        {"only the start code", sc4, std::nullopt},
        {"empty", Bytes{}, std::nullopt},
        {"empty unit between codes", cat({sc4, sc4, nonIdr}), std::nullopt},
    };
    // Compares optionals, so a refusal cannot pass for false.
    for (const auto& c : cases) EXPECT_EQ(wire::isKeyframe(c.payload), c.expected) << c.name;
}

TEST(IsKeyframe, FindsStartCodesAtEveryOffset) {
    // A delta slice followed by an IDR slice is refused, but only if the scan
    // finds the start code between them: slide it across several 64-byte blocks.
    Bytes longIdr = idr, longNonIdr = nonIdr;
    longIdr.insert(longIdr.end(), 200, 0x22);  // later blocks after the start code
    longNonIdr.insert(longNonIdr.end(), 200, 0x22);
    // Moves the code by 200 positions, more than three blocks of 64 bytes, so it also falls across
    // block borders.
    for (std::size_t filler = 0; filler < 200; ++filler) {
        for (const Bytes& code : {sc3, sc4}) {
            Bytes first = nonIdr;
            first.insert(first.end(), filler, 0x11);
            if (filler % 7 == 3) first.insert(first.end(), {0x00, 0x00, 0x03, 0x01});  // escaped, not a start code
            // Only a scan that found the second slice can refuse this; with the code missed, the
            // IDR slice would be taken for more data of the first slice.
            EXPECT_EQ(wire::isKeyframe(cat({sc4, sps, sc4, pps, sc4, first, code, longIdr})), std::nullopt)
                << filler << " " << code.size();
            // The counterpart with two non-IDR slices must be accepted, which shows that neither
            // the filler nor the escaped bytes are taken for a start code.
            EXPECT_EQ(wire::isKeyframe(cat({sc4, first, code, longNonIdr})), false) << filler;
            // A code at the very end has no unit after it, so the scan must also notice one in the
            // last bytes.
            EXPECT_EQ(wire::isKeyframe(cat({sc4, first, code})), std::nullopt) << filler;
        }
    }
}

TEST(IsKeyframe, SizeLimit) {
    Bytes big = key();
    // The IDR slice is the last unit of key(), so the added bytes only lengthen it and size alone
    // decides: maxVideoPayload bytes pass, one more is refused.
    big.resize(wire::maxVideoPayload, 0x11);  // a longer IDR slice
    EXPECT_EQ(wire::isKeyframe(big), true);
    big.push_back(0x11);
    EXPECT_EQ(wire::isKeyframe(big), std::nullopt);
}

// The video queue holds three frames. A fourth does not push out the oldest, because deltas build
// on the frames before them: the queue is emptied, hasReference falls to false, and deltas are
// dropped until the next key frame.
TEST(MediaBuffer, DeltasFollowAKeyFrameAndRestartWhenBehind) {
    MediaBuffer b;
    b.pushVideo(delta());
    EXPECT_TRUE(b.video.empty());  // no reference yet
    b.pushVideo(key());
    b.pushVideo(delta());
    b.pushVideo(delta());
    EXPECT_EQ(b.video.size(), 3u);
    b.pushVideo(delta());  // queue full: emptied, this delta dropped
    EXPECT_TRUE(b.video.empty());
    EXPECT_FALSE(b.hasReference);
    b.pushVideo(delta());
    EXPECT_TRUE(b.video.empty());
    b.pushVideo(key());
    ASSERT_EQ(b.video.size(), 1u);
    EXPECT_EQ(b.video.front(), key());
}

// A key frame stands on its own, so it replaces what was queued and leaves 1 frame, not 3. A
// malformed payload breaks the chain of deltas, so it also costs the reference.
TEST(MediaBuffer, KeyFrameReplacesQueueAndMalformedEmptiesIt) {
    MediaBuffer b;
    b.pushVideo(key());
    b.pushVideo(delta());
    b.pushVideo(key());
    EXPECT_EQ(b.video.size(), 1u);
    b.pushVideo(cat({sc3, nonIdr}));
    EXPECT_TRUE(b.video.empty());
    EXPECT_FALSE(b.hasReference);
    b.pushVideo(delta());
    EXPECT_TRUE(b.video.empty());
}

TEST(MediaBuffer, AudioKeepsNewestTwentyAndRefusesMalformed) {
    MediaBuffer b;
    // The second byte numbers the packets 0 to 20; number 0 falls out when the last one arrives.
    for (int i = 0; i < 21; ++i) EXPECT_TRUE(b.pushAudio(Bytes{0, static_cast<std::uint8_t>(i), 0}));
    ASSERT_EQ(b.audio.size(), 20u);
    EXPECT_EQ(b.audio.front()[1], 1);
    EXPECT_EQ(b.audio.back()[1], 20);

    // A PCM packet is a source byte, 0 or 1, and then samples of two bytes, so its length is odd
    // and reaches 3,201 bytes for 1,600 samples. Even lengths hold half a sample.
    Bytes longest(3201, 0);
    longest[0] = 1;
    EXPECT_TRUE(b.pushAudio(longest));
    for (const Bytes& bad : {Bytes{0, 0}, Bytes(3202, 0), Bytes(3203, 0), Bytes{0, 0, 0, 0}, Bytes{2, 0, 0}}) {
        // The queue is full at this point, so a refused packet that still pushed out the oldest
        // entry would show.
        const auto before = b.audio;
        EXPECT_FALSE(b.pushAudio(bad)) << bad.size();
        EXPECT_EQ(b.audio, before);
    }
}

// Opus packets: a source byte with 0x80, then one Opus packet of one 20 ms frame, 1 to
// 1,275 bytes; every other configuration, frame count, source or length is refused.
TEST(MediaBuffer, OpusPacketsOfOne20MillisecondFrameOnly) {
    auto packet = [](std::uint8_t first, std::uint8_t toc, std::size_t opusBytes) {
        Bytes b(1 + opusBytes, 0x55);
        b[0] = first;
        if (opusBytes > 0) b[1] = toc;
        return b;
    };
    // The toc byte holds the configuration in its top five bits, the stereo flag in bit 2 and the
    // frame count code in the low two, where 0 means one frame. Configuration 9 in stereo gives 9
    // << 3 | 4 = 76. Mono and stereo are both accepted.
    const std::set<unsigned> twentyMs{1, 5, 9, 13, 15, 19, 23, 27, 31};
    for (unsigned config = 0; config < 32; ++config) {
        for (unsigned code = 0; code < 4; ++code) {
            for (std::uint8_t stereo : {0, 4}) {
                const auto toc = static_cast<std::uint8_t>(config << 3 | stereo | code);
                const bool expected = twentyMs.contains(config) && code == 0;
                EXPECT_EQ(wire::isOpusAudioPacket(packet(0x80, toc, 40)), expected) << config << "/" << code;
            }
        }
    }
    const std::uint8_t toc = 9 << 3;
    EXPECT_TRUE(wire::isOpusAudioPacket(packet(0x81, toc, 1)));
    EXPECT_TRUE(wire::isOpusAudioPacket(packet(0x81, toc, 1275)));
    for (const Bytes& bad : {packet(0x80, toc, 0), packet(0x80, toc, 1276), packet(0x82, toc, 40),
                             packet(0x00, toc, 40), packet(0xFF, toc, 40)}) {
        EXPECT_FALSE(wire::isOpusAudioPacket(bad)) << bad.size() << " bytes from " << int(bad[0]);
    }
    // The queue takes Opus as it takes PCM; the source and length of each codec stay its own.
    MediaBuffer b;
    EXPECT_TRUE(b.pushAudio(packet(0x80, toc, 80)));
    EXPECT_FALSE(b.pushAudio(packet(0x80, toc, 1276)));
    EXPECT_EQ(wire::audioSourceOf(0x81), 1);
    // Opus counts by duration: 20 ms make 320 samples at 16,000 per second, whatever the packet's
    // length. PCM counts by length: 1,400 bytes after the source byte make 700 samples.
    EXPECT_EQ(wire::audioPacketSamples(packet(0x81, toc, 80)), 320u);
    EXPECT_EQ(wire::audioPacketSamples(Bytes(1 + 2 * 700, 0)), 700u);
}

}  // namespace
}  // namespace vantorel
