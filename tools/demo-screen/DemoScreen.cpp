// vantorel-demo-screen: draws visibly changing content on an X display for a demonstration
// without a desktop: a large clock, shapes bouncing across the screen, a sweeping bar and some
// text, about 15 times a second. Each frame is drawn into a pixmap and copied to the root
// window at once, so nothing flickers. Runs until SIGINT or SIGTERM; prints "ready" once the
// first frame is on the screen.
//   vantorel-demo-screen [DISPLAY]     (default: $DISPLAY)
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// Set by the signal handlers and read by the loop in main. A volatile sig_atomic_t is a type that
// a handler may write to. The loop looks at it once per frame, so stopping can take one frame's
// time.
volatile std::sig_atomic_t stopping = 0;

// A 5 x 7 pixel font: seven rows of five bits each, the highest bit on the left.
struct Glyph {
    char character;
    // Ordered from top to bottom: text() draws row 0 at y and each further row one scale lower.
    std::array<std::uint8_t, 7> rows;
};

// Searched from the start, so the order is free. A character without an entry, such as the space,
// is left blank by text(), so new texts need their characters here.
constexpr Glyph font[] = {
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}}, {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}}, {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}}, {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}}, {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}}, {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}}, {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}}, {',', {0x00, 0x00, 0x00, 0x00, 0x0C, 0x04, 0x08}},
    {'!', {0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x04}}, {'/', {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00}},
    {'?', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04}},
};

// Returns null for a character that the font does not have; the caller must check.
const Glyph* glyphOf(char c) {
    for (const Glyph& glyph : font)
        if (glyph.character == c) return &glyph;
    return nullptr;
}

// Owns the connection to the X server and a pixmap as large as the screen. The drawing methods
// change only the pixmap, and show() brings it to the root window. Pass it by reference: a copy
// would close the same connection twice.
class Screen {
public:
    explicit Screen(const char* displayName) {
        int screenNumber = 0;
        // A null name makes xcb use $DISPLAY. xcb_connect does not return null on failure, so the
        // error has to be asked for separately.
        connection_ = xcb_connect(displayName, &screenNumber);
        if (xcb_connection_has_error(connection_)) {
            throw std::runtime_error(std::string("cannot open the X display ") +
                                     (displayName ? displayName : "$DISPLAY"));
        }
        auto it = xcb_setup_roots_iterator(xcb_get_setup(connection_));
        // Walks to the screen named in the display string: ":0.1" gives number 1 and so one step.
        for (int i = 0; i < screenNumber; ++i) xcb_screen_next(&it);
        xcb_screen_t* screen = it.data;
        root_ = screen->root;
        depth_ = screen->root_depth;
        width_ = screen->width_in_pixels;
        height_ = screen->height_in_pixels;
        pixmap_ = xcb_generate_id(connection_);
        // The pixmap has the depth of the root window, because the X server copies an area only
        // between drawables of equal depth.
        xcb_create_pixmap(connection_, depth_, pixmap_, root_, static_cast<std::uint16_t>(width_),
                          static_cast<std::uint16_t>(height_));
        gc_ = xcb_generate_id(connection_);
        // The values follow the order of the mask bits: black as the foreground, then graphics
        // exposures off. With them on, each copy in show() would bring back an event that nobody
        // here reads.
        const std::uint32_t values[] = {0, 0};
        xcb_create_gc(connection_, gc_, pixmap_, XCB_GC_FOREGROUND | XCB_GC_GRAPHICS_EXPOSURES, values);
    }
    // Closing the connection also frees the pixmap and the graphics context on the server.
    ~Screen() { xcb_disconnect(connection_); }

    int width() const { return width_; }
    int height() const { return height_; }

    // Holds for all drawing until the next call. The number goes to the server as a raw pixel
    // value, so 0xRRGGBB shows as written on the usual 24-bit true-colour screens.
    void colour(std::uint32_t rgb) {
        const std::uint32_t value[] = {rgb};
        xcb_change_gc(connection_, gc_, XCB_GC_FOREGROUND, value);
    }
    // A negative size becomes 0. Cast to 16 bits unsigned, -1 would turn into 65535 and fill
    // across the screen.
    void fill(int x, int y, int w, int h) {
        const xcb_rectangle_t r{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                                static_cast<std::uint16_t>(std::max(w, 0)), static_cast<std::uint16_t>(std::max(h, 0))};
        xcb_poly_fill_rectangle(connection_, pixmap_, gc_, 1, &r);
    }
    // x and y are the top left corner of the square around the disc, not its centre, so a disc is
    // placed like a rectangle. X counts angles in 1/64 degree, hence 360 * 64 for the full circle.
    void disc(int x, int y, int diameter) {
        const xcb_arc_t arc{static_cast<std::int16_t>(x),
                            static_cast<std::int16_t>(y),
                            static_cast<std::uint16_t>(diameter),
                            static_cast<std::uint16_t>(diameter),
                            0,
                            360 * 64};
        xcb_poly_fill_arc(connection_, pixmap_, gc_, 1, &arc);
    }
    // Text in the 5 x 7 font, each font pixel `scale` screen pixels wide; lower-case is shown
    // in capitals. Returns the width drawn.
    int text(std::string_view line, int x, int y, int scale) {
        // Collects the squares of the whole line, so that the text goes to the server in one
        // request instead of one per font pixel.
        std::vector<xcb_rectangle_t> pixels;
        int left = x;
        for (char c : line) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            if (const Glyph* glyph = glyphOf(c)) {
                for (int row = 0; row < 7; ++row)
                    for (int column = 0; column < 5; ++column)
                        if (glyph->rows[row] >> (4 - column) & 1)
                            pixels.push_back({static_cast<std::int16_t>(left + column * scale),
                                              static_cast<std::int16_t>(y + row * scale),
                                              static_cast<std::uint16_t>(scale), static_cast<std::uint16_t>(scale)});
            }
            // Five columns and one of space. It is added for unknown characters too, which keeps
            // textWidth() right for them.
            left += 6 * scale;
        }
        if (!pixels.empty())
            xcb_poly_fill_rectangle(connection_, pixmap_, gc_, static_cast<std::uint32_t>(pixels.size()),
                                    pixels.data());
        // Includes the space after the last character, unlike textWidth(): "AB" at scale 2 returns
        // 24 here and 22 there.
        return left - x;
    }
    static int textWidth(std::string_view line, int scale) { return static_cast<int>(line.size()) * 6 * scale - scale; }

    // Copies the finished frame to the root window and waits until the server has done it.
    void show() {
        xcb_copy_area(connection_, pixmap_, root_, gc_, 0, 0, 0, 0, static_cast<std::uint16_t>(width_),
                      static_cast<std::uint16_t>(height_));
        // The copy is only queued until something flushes it. Asking for a reply sends the queue,
        // and since the server handles a connection's requests in order, the answer means that the
        // copy is done. The reply belongs to the caller; on a broken connection it is null, which
        // free() accepts.
        free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }
    bool broken() const { return xcb_connection_has_error(connection_) != 0; }

private:
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_pixmap_t pixmap_ = 0;
    xcb_gcontext_t gc_ = 0;
    std::uint8_t depth_ = 24;
    int width_ = 0;
    int height_ = 0;
};

// A moving shape. x and y are the top left corner, and dx and dy are added once per frame. They
// are doubles so that steps such as 2.2 add up without being rounded away.
struct Bouncer {
    double x, y, dx, dy;
    int size;
    std::uint32_t rgb;
    bool round;
};

// Draws from back to front, since later shapes cover earlier ones, and shows the result at the
// end. It also moves the shapes, so it must be called once per frame; the stripes and the bar
// depend only on the frame number.
void drawFrame(Screen& s, std::vector<Bouncer>& shapes, long frame) {
    const int w = s.width(), h = s.height();
    const int unit = std::max(1, std::min(w / 320, h / 180));  // 4 on 1280 x 720
    // Background: a calm blue with slowly drifting stripes.
    s.colour(0x16324F);
    s.fill(0, 0, w, h);
    s.colour(0x1B3B5C);
    // Stripes of 40 units repeat every 80, and the offset runs within one such period, so the wrap
    // is not seen: with unit 4 it is 316 at frame 79 and 0 at frame 80. Starting at -2 keeps the
    // left edge covered while the pattern moves right.
    for (int stripe = -2; stripe < w / (40 * unit) + 2; stripe += 2) {
        const int x = stripe * 40 * unit + static_cast<int>(frame * unit) % (80 * unit);
        s.fill(x, 0, 40 * unit, h);
    }
    // The shapes bounce off the edges.
    for (Bouncer& b : shapes) {
        b.x += b.dx;
        b.y += b.dy;
        // Checked after the step, so a shape may stick out by less than one step before it turns.
        // On 1280 pixels, a shape 120 wide with a step of 8.8 turns at x = 1163.2, past the limit
        // of 1160, and is back at 1154.4 in the next frame.
        if (b.x < 0 || b.x + b.size > w) b.dx = -b.dx;
        if (b.y < 0 || b.y + b.size > h) b.dy = -b.dy;
        s.colour(b.rgb);
        if (b.round)
            s.disc(static_cast<int>(b.x), static_cast<int>(b.y), b.size);
        else
            s.fill(static_cast<int>(b.x), static_cast<int>(b.y), b.size, b.size);
    }
    // Title, clock and notes.
    const std::string title = "VANTOREL DEMO DISPLAY";
    s.colour(0xF2F2F2);
    s.text(title, (w - Screen::textWidth(title, unit)) / 2, 12 * unit, unit);

    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char clock[16];
    std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
    // Two and a half times the unit in whole numbers: 10 for unit 4 and 2 for unit 1.
    const int clockScale = std::max(2, unit * 5 / 2);
    const int clockWidth = Screen::textWidth(clock, clockScale);
    // The text is 7 font pixels high, so half of that above the middle centres it: 360 - 35 = 325
    // on a height of 720.
    const int clockY = h / 2 - 7 * clockScale / 2;
    s.colour(0x0B1C2E);
    // A dark box with a margin of 4 units on each side, drawn before the digits so that they stay
    // readable over the passing shapes.
    s.fill((w - clockWidth) / 2 - 4 * unit, clockY - 4 * unit, clockWidth + 8 * unit, 7 * clockScale + 8 * unit);
    s.colour(0xFFD75E);
    s.text(clock, (w - clockWidth) / 2, clockY, clockScale);

    // A bar sweeping once every four seconds.
    const int barWidth = w * 2 / 3;
    const int barX = (w - barWidth) / 2, barY = clockY + 7 * clockScale + 10 * unit;
    s.colour(0x0B1C2E);
    s.fill(barX, barY, barWidth, 2 * unit);
    s.colour(0x5ED1FF);
    // The remainder runs from 0 to 59, so dividing by 59 takes the bar from empty to completely
    // full; 60 frames at 15 a second make the four seconds. The 59.0 also avoids an integer
    // division, which would give 0 until the last frame.
    s.fill(barX, barY, static_cast<int>(barWidth * ((frame % 60) / 59.0)), 2 * unit);

    const std::string lines[] = {"THIS PRIVATE X DISPLAY IS SHARED WITH THE HELPER.",
                                 "TYPE IN THE HOST TERMINAL TO CHAT. CTRL-C ENDS THE SESSION."};
    s.colour(0xDDE6EE);
    const int small = std::max(1, unit / 2);
    // Counted from the bottom edge. On 720 lines with unit 4 the two lines start at 624 and 644.
    int y = h - 24 * unit;
    for (const std::string& line : lines) {
        s.text(line, (w - Screen::textWidth(line, small)) / 2, y, small);
        y += 10 * small;
    }
    s.show();
}

}  // namespace

// Returns 0 after a signal, 1 when the display cannot be opened or goes away, and 2 for wrong
// usage or a request for help.
int main(int argc, char** argv) {
    if (argc > 2 || (argc == 2 && (std::string_view(argv[1]) == "-h" || std::string_view(argv[1]) == "--help"))) {
        std::fprintf(stderr, "usage: vantorel-demo-screen [DISPLAY]\n");
        return 2;
    }
    // The handlers only set the flag. Cleaning up is left to the normal way out of the loop, where
    // the Screen's destructor runs.
    std::signal(SIGINT, [](int) { stopping = 1; });
    std::signal(SIGTERM, [](int) { stopping = 1; });
    try {
        Screen screen(argc == 2 ? argv[1] : nullptr);
        // The same formula as in drawFrame(), so that the shapes match the scale of the rest of
        // the picture.
        const int unit = std::max(1, std::min(screen.width() / 320, screen.height() / 180));
        // The places are chosen on a grid of 320 x 180 units, so all shapes start inside a screen
        // of at least that many pixels: the rightmost ends at 260 + 18 = 278 units.
        std::vector<Bouncer> shapes = {
            {40.0 * unit, 60.0 * unit, 2.2 * unit, 1.4 * unit, 30 * unit, 0xE8544E, false},
            {200.0 * unit, 120.0 * unit, -1.6 * unit, 2.0 * unit, 24 * unit, 0x6CCB5F, true},
            {260.0 * unit, 40.0 * unit, 1.2 * unit, -1.8 * unit, 18 * unit, 0xB07CE8, false},
            {90.0 * unit, 140.0 * unit, -2.4 * unit, -1.1 * unit, 20 * unit, 0xF2A541, true},
        };
        const auto interval = std::chrono::microseconds(1'000'000 / 15);
        auto next = std::chrono::steady_clock::now();
        for (long frame = 0; !stopping; ++frame) {
            drawFrame(screen, shapes, frame);
            // Xcb reports a lost connection through its state and not by throwing, so it is
            // checked after each frame. Coming before "ready", the check also keeps that word from
            // being printed for a frame that never arrived.
            if (screen.broken()) {
                std::fprintf(stderr, "vantorel-demo-screen: the X display went away\n");
                return 1;
            }
            if (frame == 0) {
                std::printf("ready\n");
                // Into a pipe, stdout is buffered in blocks, so without the flush a program
                // waiting for the word would not see it.
                std::fflush(stdout);
            }
            // The deadline advances by a fixed interval instead of counting from now, so the time
            // spent drawing does not slow the rate. After a late frame the sleep returns at once
            // until the loop has caught up.
            next += interval;
            std::this_thread::sleep_until(next);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vantorel-demo-screen: %s\n", error.what());
        return 1;
    }
    return 0;
}
