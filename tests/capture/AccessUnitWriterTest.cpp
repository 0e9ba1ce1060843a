/*
 * Checks how H.264 NAL units are joined into one access unit and how start codes are taken off
 * again. Small helpers make units of a given type and size and pass them to the writer, and a
 * rejected unit must surface as a CaptureError with one fixed text. The cases cover the order of
 * parameter sets in key frames, missing or empty units and the exact size limit.
 */
#include "app/capture/CaptureError.h"
#include "app/capture/video/AccessUnitWriter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantorel {
namespace {

using Nal = std::vector<std::uint8_t>;

// The size must be at least 1, since the header overwrites the first byte. The filler is not zero,
// so the body can never look like a start code.
Nal nal(std::uint8_t header, std::size_t size) {
    Nal n(size, 0xAB);
    n[0] = header;
    return n;
}

Bytes assemble(const std::vector<Nal>& nals, bool key) {
    // The spans point into nals, which stays alive for the whole call.
    std::vector<std::span<const std::uint8_t>> spans(nals.begin(), nals.end());
    return AccessUnitWriter::assemble(spans, key);
}

void expectInvalid(const std::vector<Nal>& nals, bool key) {
    try {
        assemble(nals, key);
        // FAIL records the failure and returns. An exception of another type is not caught here
        // and fails the test by itself.
        FAIL() << "accepted";
    } catch (const CaptureError& e) {
        EXPECT_EQ(e.message(), "Invalid H.264 encoder output.");
    }
}

TEST(AccessUnitWriter, PutsEveryNalBehindAFourByteStartCode) {
    // The low five bits of the header are the NAL type: 0x67 is an SPS (7), 0x68 a PPS (8) and
    // 0x65 a slice of an IDR picture (5).
    Bytes unit = assemble({nal(0x67, 5), nal(0x68, 3), nal(0x65, 10)}, true);
    Bytes expected;
    for (const Nal& n : {nal(0x67, 5), nal(0x68, 3), nal(0x65, 10)}) {
        expected.insert(expected.end(), {0, 0, 0, 1});
        expected.insert(expected.end(), n.begin(), n.end());
    }
    EXPECT_EQ(unit, expected);
}

TEST(AccessUnitWriter, RejectsMalformedUnits) {
    struct Case {
        const char* name;
        std::vector<Nal> nals;
        bool key;
    };
    // A key frame needs SPS, PPS and a picture in that order. The last three cases are not key
    // frames, so they show the rules that hold for any unit: it has NALs, none is empty, and there
    // is a picture.
    const std::vector<Case> cases = {
        {"key frame without parameter sets", {nal(0x65, 10)}, true},
        {"key frame with PPS before SPS", {nal(0x68, 3), nal(0x67, 5), nal(0x65, 10)}, true},
        {"key frame with SPS only", {nal(0x67, 5), nal(0x65, 10)}, true},
        {"parameter sets without a picture", {nal(0x67, 5), nal(0x68, 3)}, true},
        {"no NAL at all", {}, false},
        {"an empty NAL", {nal(0x41, 10), Nal{}}, false},
        {"SEI only", {nal(0x06, 10)}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectInvalid(c.nals, c.key);
    }
}

// The slice takes what is left after 9 bytes for the SPS, 7 for the PPS and 4 for its own start
// code: 2,097,152 - 20 = 2,097,132. One byte more must be refused.
TEST(AccessUnitWriter, AcceptsExactlyTheSizeLimitAndNoMore) {
    // SPS + PPS + slice, start codes included, adding up to exactly 2,097,152 bytes.
    const std::size_t slice = AccessUnitWriter::maximumSize - (4 + 5) - (4 + 3) - 4;
    Bytes unit = assemble({nal(0x67, 5), nal(0x68, 3), nal(0x65, slice)}, true);
    EXPECT_EQ(unit.size(), 2'097'152u);
    expectInvalid({nal(0x67, 5), nal(0x68, 3), nal(0x65, slice + 1)}, true);
}

TEST(AccessUnitWriter, StripsThreeAndFourByteStartCodes) {
    const Nal four = {0, 0, 0, 1, 0x41, 9};
    const Nal three = {0, 0, 1, 0x41, 9};
    // The begin and end come from two separate calls, which forms a valid range only because the
    // result is a view into the same array and not a copy.
    EXPECT_EQ(std::vector<std::uint8_t>(AccessUnitWriter::stripStartCode(four).begin(),
                                        AccessUnitWriter::stripStartCode(four).end()),
              (Nal{0x41, 9}));
    EXPECT_EQ(AccessUnitWriter::stripStartCode(three).size(), 2u);
    // A missing start code is an error, and so is a start code with nothing behind it.
    for (const Nal& bad : {Nal{0x41, 9}, Nal{0, 0, 0, 1}, Nal{0, 0, 1}, Nal{}}) {
        EXPECT_THROW(AccessUnitWriter::stripStartCode(bad), CaptureError);
    }
}

}  // namespace
}  // namespace vantorel
