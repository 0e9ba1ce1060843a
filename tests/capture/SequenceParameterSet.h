// Test helper: reads the fields of a baseline-profile H.264 sequence parameter set that the
// encoder's settings decide (profile, size, the VUI's colour description and reordering promise).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace vantorel::test {

struct SequenceParameterSet {
    int profileIdc = 0;
    int width = 0;
    int height = 0;
    bool vuiPresent = false;
    // The colour description of the VUI's video signal type; -1 when absent.
    int fullRange = -1;
    int colourPrimaries = -1;
    int transferCharacteristics = -1;
    int matrixCoefficients = -1;
    bool bitstreamRestriction = false;
    int maxNumReorderFrames = -1;
    int maxDecFrameBuffering = -1;
};

// `nal`: the SPS NAL unit without its start code. Nothing when it cannot be read.
std::optional<SequenceParameterSet> parseSequenceParameterSet(std::span<const std::uint8_t> nal);

}  // namespace vantorel::test
