// Builds one H.264 Annex B access unit in one buffer from the NAL units an encoder produced:
// every NAL behind a 4-byte start code, parameter sets first on key frames, at most
// 2,097,152 bytes. Anything else is "Invalid H.264 encoder output.". Pure and thread-safe.
#pragma once

#include "core/models/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace vantorel {

class AccessUnitWriter {
public:
    static constexpr std::size_t maximumSize = 2'097'152;
    static constexpr const char* invalidOutput = "Invalid H.264 encoder output.";

    // The NAL unit without the start code an Annex B encoder puts in front of it (3 or 4 bytes).
    // Throws CaptureError when there is no start code or nothing behind it.
    static std::span<const std::uint8_t> stripStartCode(std::span<const std::uint8_t> annexBNal);

    // `nals`: the access unit's NAL units without start codes, in order. A key frame must start
    // with a sequence and a picture parameter set; every access unit must hold a picture slice.
    static Bytes assemble(std::span<const std::span<const std::uint8_t>> nals, bool keyFrame);
};

}  // namespace vantorel
