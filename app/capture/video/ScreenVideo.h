// ScreenVideo: one libx264 encoder and the rule that decides when a screen frame is encoded,
// when a still one is encoded again and when a key frame (an IDR with SPS and PPS in front) is
// forced. Frames are BGRX from the
// screen stream, converted to I420 by bgrxToI420Bt601. Owned by one CaptureOutput and used only on its
// `app.vantorel.capture.h264` thread.
#pragma once

#include "app/capture/screen/FrameBuffer.h"
#include "core/models/Bytes.h"

#include <chrono>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct x264_t;

namespace vantorel {

class ScreenVideo {
public:
    struct Settings {
        // libx264 preset, chosen by measurement (bench/capture): "ultrafast" is the only one
        // that keeps up with a changing 1080p screen on two shared cores, and costs the least
        // CPU per frame; slower presets buy little at 5 Mbit/s.
        std::string preset = "ultrafast";
        // x264 worker threads; 0 lets x264 decide (sliced threads with zerolatency). One thread
        // measured less CPU at an equal or better picture (bench_capture, 1080p on two cores:
        // hard 0.261 against 0.279 cores at 27.93 against 27.90 dB; text 31.4 against 27.7 dB,
        // the slices' edges cost it most) for 0.6-1.0 ms more encoding time a frame.
        int threads = 1;
        // With no change, a frame is re-encoded (as a forced key frame) after this long.
        double keyFrameInterval = 0.8;
        // With no change, the picture is also encoded again as a delta this long after the last
        // encode (half a frame interval early at most), between the key frames: x264 codes only
        // the blocks it can now code better than their reference and skips the rest, and the
        // rate control, which shares the bit rate among encoded frames as if each stood for
        // 1/30 s, sees the time pass. With key frames alone a still screen got a thirtieth of a
        // second's bits every 0.8 s, and fewer at each refresh (105, 72, 49, 34 kB: 30.3 dB
        // after 6 s, against ffmpeg's 36.3 encoding every frame). bench_capture, 6 s still,
        // PSNR / kB/s / share of ffmpeg's CPU: every tick 36.30 / 724 / 0.36 (ffmpeg 36.27 /
        // 653), 0.1 s 35.69 / 303 / 0.16, 0.2 s 34.65 / 163 / 0.08, none 30.32 / 47 / 0.06.
        // Not every tick: on a still 1080p picture of random pixels x264's rate control then
        // lowered the key frames' quantiser on the cheap refinements' account until they grew
        // to 1.8 MB (a unit above 2 MiB stops the capture) at 2,043 kB/s over 60 s; at 0.1 s
        // they stay at the first one's 930 kB, 525 kB/s (a photo-like picture: 651 against 254
        // kB, 788 against 297 kB/s).
        // Only once no new frame has come for two frame intervals: a frame a little late on a
        // changing screen must not find the encoder busy refining (measured: 1080p glass p99
        // 72.8 -> 79.4 ms with the "hard" content behind when any quiet tick refined).
        // 0 (the app's setting): no such encodes, so that a still screen costs one encode every
        // 0.8 s, as the pacing promises; the benchmarks measure the other settings beside it.
        double refineInterval = 0;
    };
    struct Timings {
        std::chrono::nanoseconds conversion{0};
        std::chrono::nanoseconds encoding{0};
    };

    static constexpr int frameRate = 30;
    static constexpr int maxKeyFrameInterval = 30;
    static constexpr int averageBitRate = 5'000'000;

    ScreenVideo() : ScreenVideo(Settings{}) {}
    explicit ScreenVideo(Settings settings);
    ~ScreenVideo();
    ScreenVideo(const ScreenVideo&) = delete;
    ScreenVideo& operator=(const ScreenVideo&) = delete;

    // Hands a new frame to the encoder (it is encoded at the next frame() call).
    void setImage(FramePtr image);
    const FramePtr& image() const { return image_; }
    bool changed() const { return changed_; }
    double lastKey() const { return lastKey_; }
    // The last unit frame() returned encoded the same picture as the one before it.
    bool refined() const { return refined_; }

    // How the encoder follows the path (from the connection's rate controller, VideoSteering):
    // the bit rate (bits/s) and the frame rate the pacing encodes at, and the share of the
    // width and height the picture is encoded at. Until steer() is called with `engaged` set the
    // encoder keeps its fixed settings (averageBitRate, no VBV); the first engaged call opens a
    // new encoder with a VBV (x264 cannot add one later), after that x264_encoder_reconfig
    // follows every change. The VBV buffer holds RateController::keyFrameBudget seconds of the
    // rate, which bounds a key frame too.
    struct Steering {
        bool engaged = false;
        int bitRate = averageBitRate;
        double fps = ScreenVideo::frameRate;
        double scale = 1;
        friend bool operator==(const Steering&, const Steering&) = default;
    };
    void steer(const Steering& steering);
    // The next encoded frame is a key frame (a unit before it was lost on the way).
    void requestKeyFrame() { keyRequested_ = true; }
    // The encoder's current picture size (after scaling); 0 before the first encode.
    int encodedWidth() const { return sessionWidth_; }
    int encodedHeight() const { return sessionHeight_; }

    // Called at each pacing tick with the media time in seconds. Returns an Annex B access unit,
    // or nothing when no frame is due or the encoder produced none. Throws CaptureError.
    std::optional<Bytes> frame(double mediaTime);

    // What the last encoded frame cost (for measurements).
    const Timings& lastTimings() const { return timings_; }

private:
    void makeSession(int width, int height);
    void closeSession();
    void reconfigure();
    struct View {
        const std::uint8_t* data;
        int stride;
        int width;
        int height;
    };
    // The picture to convert: image_ itself, or image_ scaled into scaled_.
    View source();

    Settings settings_;
    Steering steering_;
    bool vbvSession_ = false;  // the session was opened with a VBV (steered)
    Steering applied_;         // what the session was last configured with
    bool keyRequested_ = false;
    std::vector<std::uint8_t> scaled_;
    View view_{};  // what source() gave for the current image
    FramePtr image_;
    bool changed_ = false;
    double lastKey_ = -std::numeric_limits<double>::infinity();
    double lastEncode_ = -std::numeric_limits<double>::infinity();
    double lastNew_ = -std::numeric_limits<double>::infinity();  // the last encode of a new picture
    bool refined_ = false;

    x264_t* session_ = nullptr;
    struct Picture;
    Picture* picture_ = nullptr;
    int sessionWidth_ = 0;
    int sessionHeight_ = 0;
    bool converted_ = false;  // the picture holds image_ in I420 already
    std::int64_t pts_ = 0;
    std::vector<std::span<const std::uint8_t>> nals_;
    std::vector<std::uint8_t> unchanged_;  // x264's per-macroblock flags: every block as before
    Timings timings_;
};

}  // namespace vantorel
