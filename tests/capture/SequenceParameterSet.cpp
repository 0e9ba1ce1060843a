/*
 * Pulls a few values out of an H.264 sequence parameter set by walking it bit by bit. The parser
 * first strips the emulation-prevention bytes, then reads the fields through BitReader in the
 * order the standard fixes. Unwanted fields are read and dropped, because variable-length codes
 * leave the later ones without a fixed position. Running out of bits throws inside the reader, and
 * the parser turns that into an empty result.
 */
#include "tests/capture/SequenceParameterSet.h"

#include <stdexcept>
#include <vector>

namespace vantorel::test {
namespace {

class BitReader {
public:
    explicit BitReader(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    unsigned bit() {
        // The one bounds check: bits(), ue() and se() take their input through here.
        if (position_ >= bytes_.size() * 8) throw std::out_of_range("SPS ends early");
        unsigned b = (bytes_[position_ / 8] >> (7 - position_ % 8)) & 1;
        ++position_;
        return b;
    }
    unsigned bits(int n) {
        unsigned v = 0;
        for (int i = 0; i < n; ++i) v = (v << 1) | bit();
        return v;
    }
    // Unsigned Exp-Golomb code: count the zeros before the first 1, then read that many bits. For
    // 00101 there are two zeros and the rest is 01, so the value is 3 + 1 = 4.
    unsigned ue() {
        int zeros = 0;
        while (bit() == 0) ++zeros;
        return (1u << zeros) - 1 + bits(zeros);
    }
    // Signed form: codes 1, 2, 3, 4 stand for 1, -1, 2, -2.
    int se() {
        unsigned k = ue();
        return (k & 1) ? static_cast<int>((k + 1) / 2) : -static_cast<int>(k / 2);
    }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

// Keeps nothing, but must consume exactly the HRD block's bits, or the flags behind it would be
// read from the wrong place.
void skipHrd(BitReader& r) {
    unsigned count = r.ue() + 1;
    r.bits(4);
    r.bits(4);
    for (unsigned i = 0; i < count; ++i) {
        r.ue();
        r.ue();
        r.bit();
    }
    r.bits(5);
    r.bits(5);
    r.bits(5);
    r.bits(5);
}

}  // namespace

std::optional<SequenceParameterSet> parseSequenceParameterSet(std::span<const std::uint8_t> nal) {
    if (nal.empty() || (nal[0] & 0x1f) != 7) return std::nullopt;
    // Remove emulation-prevention bytes (00 00 03 -> 00 00).
    std::vector<std::uint8_t> rbsp;
    int zeros = 0;
    for (std::size_t i = 1; i < nal.size(); ++i) {
        // The count restarts after a dropped 3, so 00 00 03 00 00 03 loses both of them.
        if (zeros >= 2 && nal[i] == 3) {
            zeros = 0;
            continue;
        }
        zeros = nal[i] == 0 ? zeros + 1 : 0;
        rbsp.push_back(nal[i]);
    }
    try {
        BitReader r(std::move(rbsp));
        SequenceParameterSet sps;
        sps.profileIdc = static_cast<int>(r.bits(8));
        r.bits(8);  // constraint flags
        r.bits(8);  // level
        r.ue();     // id
        // High profiles insert chroma and bit-depth fields here that are not read below; going on
        // would misread the rest.
        if (sps.profileIdc != 66 && sps.profileIdc != 77 && sps.profileIdc != 88) return std::nullopt;
        r.ue();  // log2_max_frame_num - 4
        unsigned pocType = r.ue();
        if (pocType == 0) {
            r.ue();
        } else if (pocType == 1) {
            r.bit();
            r.se();
            r.se();
            unsigned cycle = r.ue();
            for (unsigned i = 0; i < cycle; ++i) r.se();
        }
        r.ue();   // max_num_ref_frames
        r.bit();  // gaps allowed
        const unsigned widthMbs = r.ue() + 1;
        const unsigned heightUnits = r.ue() + 1;
        const unsigned frameMbsOnly = r.bit();
        if (!frameMbsOnly) r.bit();
        r.bit();  // direct_8x8_inference
        unsigned cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
        if (r.bit()) {
            cropLeft = r.ue();
            cropRight = r.ue();
            cropTop = r.ue();
            cropBottom = r.ue();
        }
        // Crop offsets count in steps of two pixels (4:2:0). A height of 1080 is coded as 68
        // macroblock rows, 1088 lines, with a bottom crop of 4: 1088 - 8 = 1080.
        sps.width = static_cast<int>(widthMbs * 16 - (cropLeft + cropRight) * 2);
        sps.height =
            static_cast<int>(heightUnits * 16 * (2 - frameMbsOnly) - (cropTop + cropBottom) * 2 * (2 - frameMbsOnly));
        sps.vuiPresent = r.bit();
        if (!sps.vuiPresent) return sps;
        // 255 means an explicit ratio follows, as two 16-bit numbers.
        if (r.bit() && r.bits(8) == 255) r.bits(32);  // aspect ratio
        if (r.bit()) r.bit();                         // overscan
        if (r.bit()) {                                // video signal type
            r.bits(3);                                // video format
            sps.fullRange = static_cast<int>(r.bit());
            if (r.bit()) {
                sps.colourPrimaries = static_cast<int>(r.bits(8));
                sps.transferCharacteristics = static_cast<int>(r.bits(8));
                sps.matrixCoefficients = static_cast<int>(r.bits(8));
            }
        }
        if (r.bit()) {  // chroma location
            r.ue();
            r.ue();
        }
        if (r.bit()) {  // timing
            r.bits(32);
            r.bits(32);
            r.bit();
        }
        const unsigned nalHrd = r.bit();
        if (nalHrd) skipHrd(r);
        const unsigned vclHrd = r.bit();
        if (vclHrd) skipHrd(r);
        // The low-delay flag is present only if at least one HRD block was.
        if (nalHrd || vclHrd) r.bit();
        r.bit();  // pic_struct_present
        sps.bitstreamRestriction = r.bit();
        if (sps.bitstreamRestriction) {
            r.bit();
            r.ue();
            r.ue();
            r.ue();
            r.ue();
            sps.maxNumReorderFrames = static_cast<int>(r.ue());
            sps.maxDecFrameBuffering = static_cast<int>(r.ue());
        }
        return sps;
    } catch (const std::out_of_range&) {
        return std::nullopt;
    }
}

}  // namespace vantorel::test
