/*
 * Paints the pixels ahead of playback into a System V shared memory segment, then shows each frame
 * by having the X server copy a screen-sized rectangle out of it, so that playing costs no
 * painting. The constructor works in a fixed order: screen size, segment size for the kind,
 * attachment by both processes, painting, and last the measurement, which reads the painted
 * pixels. While playing, run() turns a running index into a rectangle through frame() and hands it
 * to put(). measureChange() uses the same frame() arithmetic, so its figure describes the frames
 * that are played.
 */
#include "bench/capture/ContentGenerator.h"

#include <xcb/shm.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>
#include <thread>

namespace vantorel::bench {
namespace {

// Pixels moved per step. The margins of the source images and the offsets in frame() both derive
// from these, which keeps the copied rectangle inside its source.
constexpr int panX = 16;
constexpr int panY = 9;
constexpr int scrollY = 12;

// A colourful picture with smooth areas, edges and fine detail, like a photo or a busy desktop.
void paintPicture(std::uint8_t* pixels, int width, int height, int stride) {
    // The fixed seed gives the same discs in each run for a given size.
    std::mt19937 random(7);
    struct Disc {
        int x, y, r;
        std::uint8_t c[3];
    };
    std::vector<Disc> discs;
    for (int i = 0; i < 220; ++i)
        discs.push_back({static_cast<int>(random() % width),
                         static_cast<int>(random() % height),
                         static_cast<int>(20 + random() % 140),
                         {static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()),
                          static_cast<std::uint8_t>(random())}});
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = pixels + static_cast<std::size_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = row + static_cast<std::size_t>(x) * 4;
            // The waves stay within 28..228 and the grain adds -8..7, so the background lies in
            // 20..235.
            p[0] = static_cast<std::uint8_t>(128 + 100 * std::sin(x * 0.011 + y * 0.004));
            p[1] = static_cast<std::uint8_t>(128 + 100 * std::sin(x * 0.003 - y * 0.013 + 1.0));
            p[2] = static_cast<std::uint8_t>(128 + 100 * std::sin((x + y) * 0.007 + 2.0));
            p[3] = 0;
            // Grain, as in a photograph.
            const int grain = static_cast<int>((x * 2654435761u ^ y * 40503u) >> 28) - 8;
            // One grain value goes to all three channels, which shifts the brightness and not the
            // hue.
            for (int k = 0; k < 3; ++k) p[k] = static_cast<std::uint8_t>(std::clamp(p[k] + grain, 0, 255));
        }
    }
    // Later discs cover earlier ones, so their order is part of the picture. The loops visit only
    // the disc's bounding box, cut to the image.
    for (const Disc& d : discs)
        for (int y = std::max(0, d.y - d.r); y < std::min(height, d.y + d.r); ++y)
            for (int x = std::max(0, d.x - d.r); x < std::min(width, d.x + d.r); ++x)
                if ((x - d.x) * (x - d.x) + (y - d.y) * (y - d.y) < d.r * d.r) {
                    std::uint8_t* p = pixels + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4;
                    // One part background to three parts disc: 128 under a disc value of 200 gives
                    // (128 + 600) / 4 = 182.
                    for (int k = 0; k < 3; ++k) p[k] = static_cast<std::uint8_t>((p[k] + 3 * d.c[k]) / 4);
                }
}

// Two columns of dark "words" made of glyph-like bit patterns on a light page.
void paintText(std::uint8_t* pixels, int width, int height, int stride) {
    std::memset(pixels, 0xF4, static_cast<std::size_t>(stride) * height);
    std::mt19937 random(11);
    std::uint64_t glyphs[64];
    for (auto& g : glyphs) g = (static_cast<std::uint64_t>(random()) << 32 | random()) & random() & 0x7FFFFFFFFull;
    // A letter advances 5 * 2 + 2 = 12 px and is 7 * 2 = 14 px high, which leaves 8 px between
    // lines.
    const int scale = 2, glyphW = 5 * scale + 2, lineH = 22;
    // Left and right edges of each column: 60..920 and 1000..1860 for a width of 1920.
    const int columns[2][2] = {{60, width / 2 - 40}, {width / 2 + 40, width - 60}};
    for (const auto& column : columns)
        for (int top = 8; top + 7 * scale < height; top += lineH) {
            int x = column[0];
            while (true) {
                const int letters = 2 + static_cast<int>(random() % 8);
                // A word that would cross the right edge ends the line. Nine letters take 108 px,
                // so in a column ending at 920 they must start at 812 or before.
                if (x + letters * glyphW > column[1]) break;
                for (int l = 0; l < letters; ++l, x += glyphW) {
                    const std::uint64_t g = glyphs[random() % 64];
                    for (int gy = 0; gy < 7; ++gy)
                        for (int gx = 0; gx < 5; ++gx)
                            if (g >> (gy * 5 + gx) & 1)
                                for (int sy = 0; sy < scale; ++sy)
                                    std::memset(pixels + static_cast<std::size_t>(top + gy * scale + sy) * stride +
                                                    static_cast<std::size_t>(x + gx * scale) * 4,
                                                0x20, static_cast<std::size_t>(scale) * 4);
                }
                x += glyphW;  // the space between words
            }
        }
}

// Source rows are sourceStride bytes apart, as they are cut from a wider picture; target rows are
// packed at width * 4 bytes.
void rotateHue(const std::uint8_t* source, int sourceStride, std::uint8_t* target, int width, int height,
               double degrees) {
    const double a = degrees * M_PI / 180, c = std::cos(a), s = std::sin(a);
    // Rotation about the grey axis.
    const double m[3][3] = {
        {c + (1 - c) / 3, (1 - c) / 3 - std::sqrt(1.0 / 3) * s, (1 - c) / 3 + std::sqrt(1.0 / 3) * s},
        {(1 - c) / 3 + std::sqrt(1.0 / 3) * s, c + (1 - c) / 3, (1 - c) / 3 - std::sqrt(1.0 / 3) * s},
        {(1 - c) / 3 - std::sqrt(1.0 / 3) * s, (1 - c) / 3 + std::sqrt(1.0 / 3) * s, c + (1 - c) / 3}};
    // Fixed point with 1024 as one. Each row of m adds up to 1, which keeps greys grey: at 90
    // degrees the first row is 341, -250, 933, with the sum 1024.
    int mi[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) mi[i][j] = static_cast<int>(std::lround(m[i][j] * 1024));
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* in = source + static_cast<std::size_t>(y) * sourceStride;
        std::uint8_t* out = target + static_cast<std::size_t>(y) * width * 4;
        for (int x = 0; x < width; ++x, in += 4, out += 4) {
            const int r = in[2], g = in[1], b = in[0];
            // Negative factors can push a channel out of range, hence the clamp. Pure red (255) at
            // 90 degrees gives red 84, green 232 and blue -63, which becomes 0.
            out[2] = static_cast<std::uint8_t>(std::clamp((mi[0][0] * r + mi[0][1] * g + mi[0][2] * b) >> 10, 0, 255));
            out[1] = static_cast<std::uint8_t>(std::clamp((mi[1][0] * r + mi[1][1] * g + mi[1][2] * b) >> 10, 0, 255));
            out[0] = static_cast<std::uint8_t>(std::clamp((mi[2][0] * r + mi[2][1] * g + mi[2][2] * b) >> 10, 0, 255));
            out[3] = 0;
        }
    }
}

}  // namespace

ContentGenerator::ContentGenerator(const std::string& displayName, const std::string& kind, int framesPerSecond,
                                   bool inWindow)
    : kind_(kind), fps_(framesPerSecond) {
    int screenNumber = 0;
    connection_ = xcb_connect(displayName.c_str(), &screenNumber);
    // xcb_connect returns a connection object even when it fails, so the error has to be asked
    // for.
    if (xcb_connection_has_error(connection_)) throw std::runtime_error("cannot connect to " + displayName);
    auto it = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    for (int i = 0; i < screenNumber; ++i) xcb_screen_next(&it);
    root_ = it.data->root;
    width_ = it.data->width_in_pixels;
    height_ = it.data->height_in_pixels;
    if (inWindow) {
        const xcb_window_t window = xcb_generate_id(connection_);
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, root_, 0, 0, static_cast<std::uint16_t>(width_),
                          static_cast<std::uint16_t>(height_), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, it.data->root_visual,
                          0, nullptr);
        xcb_map_window(connection_, window);
        // From here on root_ is the drawing target, whichever it is; the graphics context below
        // and put() rely on that.
        root_ = window;
    }
    gc_ = xcb_generate_id(connection_);
    xcb_create_gc(connection_, gc_, root_, 0, nullptr);

    if (kind == "hard") {
        // The hue changes with each frame, so no single image can serve them all. At 1920 x 1080
        // the 16 images take 132,710,400 bytes.
        frames_ = 16;
        steps_ = frames_;
        size_ = static_cast<std::size_t>(width_) * height_ * 4 * frames_;
    } else if (kind == "pan") {
        // For a 1920 x 1080 screen the source is 2880 x 1620. The last step, 59, starts at x 944
        // and ends at 2864, still inside.
        steps_ = 60;
        sourceWidth_ = width_ + panX * steps_;
        sourceHeight_ = height_ + panY * steps_;
        size_ = static_cast<std::size_t>(sourceWidth_) * sourceHeight_ * 4;
    } else if (kind == "text") {
        steps_ = 180;
        sourceWidth_ = width_;
        sourceHeight_ = height_ + scrollY * steps_;
        size_ = static_cast<std::size_t>(sourceWidth_) * sourceHeight_ * 4;
    } else if (kind == "static") {
        size_ = static_cast<std::size_t>(width_) * height_ * 4;
    } else {
        throw std::invalid_argument("unknown content " + kind);
    }
    const int id = shmget(IPC_PRIVATE, size_, IPC_CREAT | 0600);
    if (id < 0) throw std::runtime_error("shmget failed");
    memory_ = static_cast<std::uint8_t*>(shmat(id, nullptr, 0));
    segment_ = xcb_generate_id(connection_);
    // The checked request waits for the server's answer, so its attachment is settled before the
    // segment is marked for removal. The final 1 makes the server's mapping read-only.
    xcb_generic_error_t* error = xcb_request_check(
        connection_, xcb_shm_attach_checked(connection_, segment_, static_cast<std::uint32_t>(id), 1));
    // The memory lives on until the last detach, so nothing stays behind if this process is
    // killed. Marking comes before the error test to cover a refused attachment too.
    shmctl(id, IPC_RMID, nullptr);
    if (error) {
        std::free(error);
        throw std::runtime_error("the X server cannot attach shared memory");
    }
    render();
    changeRatio_ = measureChange();
}

ContentGenerator::~ContentGenerator() {
    // Disconnecting makes the server release its attachment and the window, if there is one; our
    // own detach follows.
    xcb_disconnect(connection_);
    if (memory_) shmdt(memory_);
}

void ContentGenerator::render() {
    if (kind_ == "hard") {
        // The margin holds the whole pan: frame 15 starts at (240, 135).
        const int bigW = width_ + panX * frames_, bigH = height_ + panY * frames_;
        std::vector<std::uint8_t> picture(static_cast<std::size_t>(bigW) * bigH * 4);
        paintPicture(picture.data(), bigW, bigH, bigW * 4);
        for (int i = 0; i < frames_; ++i) {
            const std::uint8_t* source = picture.data() + (static_cast<std::size_t>(panY * i) * bigW + panX * i) * 4;
            // Each frame turns the hue 22.5 degrees further, so frame 16 would be back at 0 and
            // the colours run on smoothly when the cycle restarts.
            rotateHue(source, bigW * 4, memory_ + static_cast<std::size_t>(i) * width_ * height_ * 4, width_, height_,
                      360.0 * i / frames_);
        }
    } else if (kind_ == "pan" || kind_ == "static") {
        const int w = kind_ == "pan" ? sourceWidth_ : width_;
        const int h = kind_ == "pan" ? sourceHeight_ : height_;
        paintPicture(memory_, w, h, w * 4);
    } else {
        paintText(memory_, sourceWidth_, sourceHeight_, sourceWidth_ * 4);
    }
}

ContentGenerator::Placement ContentGenerator::frame(long index) const {
    // The index grows without end while the content repeats: for "pan", index 61 is step 1, at x
    // 16 and y 9.
    const int step = static_cast<int>(index % steps_);
    if (kind_ == "hard")
        return {static_cast<std::uint32_t>(static_cast<std::size_t>(step) * width_ * height_ * 4), width_, height_, 0,
                0};
    if (kind_ == "pan") return {0, sourceWidth_, sourceHeight_, panX * step, panY * step};
    if (kind_ == "text") return {0, sourceWidth_, sourceHeight_, 0, scrollY * step};
    return {0, width_, height_, 0, 0};
}

double ContentGenerator::measureChange() const {
    if (kind_ == "static") return 0;
    const Placement a = frame(1), b = frame(2);
    long changed = 0;
    for (int y = 0; y < height_; ++y)
        for (int x = 0; x < width_; ++x) {
            const std::uint8_t* p =
                memory_ + a.offset + (static_cast<std::size_t>(a.y + y) * a.sourceWidth + a.x + x) * 4;
            const std::uint8_t* q =
                memory_ + b.offset + (static_cast<std::size_t>(b.y + y) * b.sourceWidth + b.x + x) * 4;
            // Compares the three colour bytes and leaves out the fourth, which carries no colour.
            if (std::memcmp(p, q, 3) != 0) ++changed;
        }
    return static_cast<double>(changed) / (static_cast<double>(width_) * height_);
}

void ContentGenerator::put(const Placement& p) {
    xcb_shm_put_image(connection_, root_, gc_, static_cast<std::uint16_t>(p.sourceWidth),
                      static_cast<std::uint16_t>(p.sourceHeight), static_cast<std::uint16_t>(p.x),
                      static_cast<std::uint16_t>(p.y), static_cast<std::uint16_t>(width_),
                      static_cast<std::uint16_t>(height_), 0, 0, 24, XCB_IMAGE_FORMAT_Z_PIXMAP, 0, segment_, p.offset);
    // Wait for the server, so that drawing never runs ahead of it.
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

void ContentGenerator::run(void (*ready)(double)) {
    put(frame(0));
    ready(changeRatio_);
    if (kind_ == "static") {
        while (!stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return;
    }
    // The rate must not be zero here. 30 frames per second give 33,333,333 ns.
    const auto interval = std::chrono::nanoseconds(1'000'000'000 / fps_);
    auto next = std::chrono::steady_clock::now() + interval;
    for (long index = 1; !stopping_; ++index) {
        std::this_thread::sleep_until(next);
        // The deadline advances from the last deadline, not from the current time, so delays do
        // not add up; after a late frame the next ones follow without sleeping until the schedule
        // is met again.
        next += interval;
        put(frame(index));
    }
}

}  // namespace vantorel::bench
