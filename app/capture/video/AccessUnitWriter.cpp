/*
 * Turns encoder NAL units into one contiguous access unit: stripStartCode() returns a view behind
 * a unit's own start code, and assemble() checks a list of such views and copies them behind
 * uniform 4-byte codes. Neither keeps state, and the viewed memory must stay valid until
 * assemble() returns.
 */
#include "app/capture/video/AccessUnitWriter.h"

#include "app/capture/CaptureError.h"

#include <cstring>

namespace vantorel {
namespace {

constexpr std::uint8_t startCode[4] = {0, 0, 0, 1};

// Reads the first byte, so the unit must not be empty. The type is in the low five bits: 0x65 &
// 0x1f gives 5, an IDR slice.
int nalType(std::span<const std::uint8_t> nal) { return nal[0] & 0x1f; }

}  // namespace

std::span<const std::uint8_t> AccessUnitWriter::stripStartCode(std::span<const std::uint8_t> nal) {
    std::size_t skip = 0;
    if (nal.size() >= 4 && nal[0] == 0 && nal[1] == 0 && nal[2] == 0 && nal[3] == 1)
        skip = 4;
    else if (nal.size() >= 3 && nal[0] == 0 && nal[1] == 0 && nal[2] == 1)
        skip = 3;
    if (skip == 0 || nal.size() <= skip) throw CaptureError(invalidOutput);
    return nal.subspan(skip);
}

Bytes AccessUnitWriter::assemble(std::span<const std::span<const std::uint8_t>> nals, bool keyFrame) {
    std::size_t total = 0;
    bool hasSlice = false;
    for (auto nal : nals) {
        if (nal.empty()) throw CaptureError(invalidOutput);
        total += sizeof startCode + nal.size();
        const int type = nalType(nal);
        hasSlice = hasSlice || type == 1 || type == 5;
    }
    // An empty list fails here too, because hasSlice stays false.
    if (!hasSlice || total > maximumSize) throw CaptureError(invalidOutput);
    if (keyFrame && (nals.size() < 2 || nalType(nals[0]) != 7 || nalType(nals[1]) != 8))
        throw CaptureError(invalidOutput);

    // Exact size, start codes included: units of 10 and 100 bytes take 118.
    Bytes unit(total);
    std::uint8_t* out = unit.data();
    for (auto nal : nals) {
        std::memcpy(out, startCode, sizeof startCode);
        std::memcpy(out + sizeof startCode, nal.data(), nal.size());
        out += sizeof startCode + nal.size();
    }
    return unit;
}

}  // namespace vantorel
