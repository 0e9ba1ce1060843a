#include "app/capture/video/ScreenVideo.h"

#include "app/capture/CaptureError.h"
#include "app/capture/video/AccessUnitWriter.h"
#include "app/capture/video/ColourConversion.h"
#include "core/models/RateController.h"

#include <libyuv/scale_argb.h>

#include <algorithm>
#include <cmath>

#include <cstdint>
#include <string>

extern "C" {
#include <x264.h>
}

namespace vantorel {
namespace {

[[noreturn]] void encodingFailed(int status) {
    throw CaptureError("H.264 encoding failed (" + std::to_string(status) + ").");
}

}  // namespace

struct ScreenVideo::Picture {
    x264_picture_t in;
    x264_picture_t out;
};

ScreenVideo::ScreenVideo(Settings settings) : settings_(std::move(settings)) { nals_.reserve(16); }

ScreenVideo::~ScreenVideo() { closeSession(); }

void ScreenVideo::setImage(FramePtr image) {
    image_ = std::move(image);
    changed_ = true;
    converted_ = false;
}

void ScreenVideo::closeSession() {
    if (session_) x264_encoder_close(session_);
    session_ = nullptr;
    if (picture_) {
        x264_picture_clean(&picture_->in);
        delete picture_;
        picture_ = nullptr;
    }
    sessionWidth_ = sessionHeight_ = 0;
    converted_ = false;
}

void ScreenVideo::makeSession(int width, int height) {
    // 4:2:0 needs even sizes; x264 refuses others, and its refusal leaks inside the library.
    if (width < 2 || height < 2 || width % 2 != 0 || height % 2 != 0) throw CaptureError("H.264 encoder unavailable.");
    x264_param_t param{};
    // The parameters own copies of some strings: release them however this ends.
    struct Cleanup {
        x264_param_t* param;
        ~Cleanup() { x264_param_cleanup(param); }
    } cleanup{&param};
    if (int status = x264_param_default_preset(&param, settings_.preset.c_str(), "zerolatency"); status < 0)
        encodingFailed(status);
    param.i_log_level = X264_LOG_NONE;
    param.i_threads = settings_.threads;
    param.i_width = width;
    param.i_height = height;
    param.i_csp = X264_CSP_I420;
    param.i_fps_num = frameRate;
    param.i_fps_den = 1;
    param.i_timebase_num = 1;
    param.i_timebase_den = frameRate;
    param.b_vfr_input = 0;
    param.i_bframe = 0;
    param.i_keyint_max = maxKeyFrameInterval;
    param.rc.i_rc_method = X264_RC_ABR;
    param.rc.i_bitrate = averageBitRate / 1000;
    if (steering_.engaged) {
        // x264 shares the rate among frames as if each stood for 1/30 s: at a lower frame rate
        // each frame may take what a 30th of a second would carry times 30 / frame rate.
        const double perSecond = steering_.bitRate * (frameRate / std::max(1.0, steering_.fps));
        param.rc.i_bitrate = std::max(1, static_cast<int>(perSecond / 1000));
        param.rc.i_vbv_max_bitrate = param.rc.i_bitrate;
        param.rc.i_vbv_buffer_size =
            std::max(1, static_cast<int>(steering_.bitRate * RateController::keyFrameBudget / 1000));
        param.rc.f_vbv_buffer_init = 0.9f;
    }
    // Annex B with SPS and PPS in front of every IDR; without B-frames x264 writes a VUI whose
    // bitstream restriction says no frame is reordered, so decoders need not buffer.
    param.b_annexb = 1;
    param.b_repeat_headers = 1;
    param.b_aud = 0;
    // Say how the pictures were made, so that every decoder turns them back into the same
    // colours: sRGB screen content (BT.709 primaries, the sRGB transfer) converted with BT.601
    // coefficients into limited range (ColourConversion.h). Without this, decoders guess BT.709
    // coefficients. BT.601 rather than BT.709: browsers convert in software with libyuv's
    // 6-bit coefficients, whose BT.709 blue factor is capped at 2.0 instead of 2.112 (pure blue
    // came back as 243, (30,120,200) as (30,120,195)); their BT.601 ones stay within 2 levels.
    // Limited range: Firefox reads the matrix but not the full-range flag (full-range grey 16
    // came back as 0).
    param.vui.i_colorprim = 1;  // BT.709
    param.vui.i_transfer = 13;  // IEC 61966-2-1 (sRGB)
    param.vui.i_colmatrix = 6;  // SMPTE 170M (BT.601)
    param.vui.b_fullrange = 0;
    if (int status = x264_param_apply_profile(&param, "baseline"); status < 0) encodingFailed(status);
    // Lets a refinement encode say which blocks did not change (below).
    param.analyse.b_mb_info = 1;

    session_ = x264_encoder_open(&param);
    if (!session_) throw CaptureError("H.264 encoder unavailable.");
    picture_ = new Picture{};
    if (int status = x264_picture_alloc(&picture_->in, X264_CSP_I420, width, height); status < 0) {
        delete picture_;
        picture_ = nullptr;
        closeSession();
        encodingFailed(status);
    }
    sessionWidth_ = width;
    sessionHeight_ = height;
    converted_ = false;
    vbvSession_ = steering_.engaged;
    applied_ = steering_;
    unchanged_.assign(static_cast<std::size_t>((width + 15) / 16) * static_cast<std::size_t>((height + 15) / 16),
                      X264_MBINFO_CONSTANT);
}

void ScreenVideo::steer(const Steering& steering) {
    if (steering.scale != steering_.scale) converted_ = false;
    steering_ = steering;
}

void ScreenVideo::reconfigure() {
    if (!session_ || (applied_.bitRate == steering_.bitRate && applied_.fps == steering_.fps)) return;
    x264_param_t param{};
    x264_encoder_parameters(session_, &param);
    const double perSecond = steering_.bitRate * (frameRate / std::max(1.0, steering_.fps));
    param.rc.i_bitrate = std::max(1, static_cast<int>(perSecond / 1000));
    param.rc.i_vbv_max_bitrate = param.rc.i_bitrate;
    param.rc.i_vbv_buffer_size = std::max(1, static_cast<int>(steering_.bitRate * RateController::keyFrameBudget / 1000));
    if (int status = x264_encoder_reconfig(session_, &param); status < 0) encodingFailed(status);
    applied_ = steering_;
}

ScreenVideo::View ScreenVideo::source() {
    if (steering_.scale >= 1) return {image_->data(), image_->stride(), image_->width(), image_->height()};
    // Even sizes for 4:2:0, at least 16 pixels.
    const int width = std::max(16, static_cast<int>(std::lround(image_->width() * steering_.scale)) & ~1);
    const int height = std::max(16, static_cast<int>(std::lround(image_->height() * steering_.scale)) & ~1);
    scaled_.resize(static_cast<std::size_t>(width) * 4 * static_cast<std::size_t>(height));
    libyuv::ARGBScale(image_->data(), image_->stride(), image_->width(), image_->height(), scaled_.data(), width * 4,
                      width, height, libyuv::kFilterBox);
    return {scaled_.data(), width * 4, width, height};
}

std::optional<Bytes> ScreenVideo::frame(double t) {
    if (!image_) return std::nullopt;
    const double sinceKey = t - lastKey_;
    const bool refine = !changed_ && !keyRequested_ && sinceKey < settings_.keyFrameInterval;
    // Half a frame interval early at most, so that a tick a little early still counts.
    constexpr double early = 0.5 / frameRate;
    if (refine && (settings_.refineInterval <= 0 || t - lastEncode_ < settings_.refineInterval - early ||
                   t - lastNew_ < 2.0 / frameRate - early))
        return std::nullopt;

    // A frame of another size needs a new encoder (reading it with the old size would run past
    // its pixels); the new encoder starts with a forced key frame.
    bool renewed = false;
    const bool keyRequested = std::exchange(keyRequested_, false);
    if (!converted_ || !session_ || steering_.engaged != vbvSession_) {
        if (!converted_ || !session_) view_ = source();
        const View& picture = view_;
        // The first steered frame opens an encoder with a VBV, which x264 cannot add later.
        if (session_ && (picture.width != sessionWidth_ || picture.height != sessionHeight_ ||
                         steering_.engaged != vbvSession_)) {
            closeSession();
            renewed = true;
        }
        if (!session_) makeSession(picture.width, picture.height);
    }
    if (vbvSession_) reconfigure();
    const bool forceKey = renewed || keyRequested || sinceKey >= settings_.keyFrameInterval;

    using Clock = std::chrono::steady_clock;
    auto began = Clock::now();
    x264_picture_t& in = picture_->in;
    if (!converted_) {
        const View& picture = view_;
        bgrxToI420Bt601(picture.data, picture.stride, in.img.plane[0], in.img.i_stride[0], in.img.plane[1],
                        in.img.i_stride[1], in.img.plane[2], in.img.i_stride[2], picture.width, picture.height);
        converted_ = true;
    }
    auto converted = Clock::now();

    in.i_type = forceKey ? X264_TYPE_IDR : X264_TYPE_AUTO;
    // The same picture again: every block is marked unchanged, and x264 skips those it coded at
    // least as finely last time.
    in.prop.mb_info = refine ? unchanged_.data() : nullptr;
    in.i_pts = pts_++;
    x264_nal_t* nals = nullptr;
    int count = 0;
    const int size = x264_encoder_encode(session_, &nals, &count, &in, &picture_->out);
    timings_.conversion = converted - began;
    timings_.encoding = Clock::now() - converted;
    if (size < 0) encodingFailed(size);
    if (size == 0 || count == 0) return std::nullopt;

    nals_.clear();
    for (int i = 0; i < count; ++i)
        nals_.push_back(
            AccessUnitWriter::stripStartCode({nals[i].p_payload, static_cast<std::size_t>(nals[i].i_payload)}));
    Bytes unit = AccessUnitWriter::assemble(nals_, picture_->out.b_keyframe != 0);

    if (forceKey) lastKey_ = t;
    lastEncode_ = t;
    if (changed_) lastNew_ = t;
    refined_ = refine;
    changed_ = false;
    return unit;
}

}  // namespace vantorel
