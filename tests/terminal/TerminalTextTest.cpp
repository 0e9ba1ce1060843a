// What the terminal host writes: text from the helper or the server made safe for a terminal,
// chat messages as lines, the JSON event lines, and the choice of the screen source.
#include "app/terminal/TerminalOptions.h"
#include "app/terminal/TerminalOutput.h"

#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>

#include <cstdio>
#include <string>

namespace vantorel {
namespace {

// U+FFFD, the replacement character, in UTF-8. The expected strings hold one for each character or
// broken byte that was replaced.
const std::string bad = "\xEF\xBF\xBD";

// Only the control character itself is replaced and the printable rest of a sequence stays:
// "\x1b[2J" becomes U+FFFD followed by "[2J", which a terminal shows as text.
TEST(TerminalSafeTest, ControlAndDirectionCharactersNeverReachTheTerminal) {
    struct Case {
        std::string input;
        std::string expected;
    };
    // The C1 literal is split because a hex escape takes in every hex digit after it: "\x9B31m"
    // would be read as one escape, \x9B31. In the broken and overlong cases each bad byte counts
    // alone, so \xC0\xAF gives two replacements.
    const Case cases[] = {
        {"plain text, ümlauts and 日本語", "plain text, ümlauts and 日本語"},
        {"tab\tstays", "tab\tstays"},
        {"\x1b[2J\x1b]0;title\x07", bad + "[2J" + bad + "]0;title" + bad},  // escape sequences, bell
        {"a\rb\bc\x7f", "a" + bad + "b" + bad + "c" + bad},
        {"C1 \xC2\x9B"
         "31m",
         "C1 " + bad + "31m"},                                        // CSI as a C1 character
        {"left \xE2\x80\xAEright", "left " + bad + "right"},          // right-to-left override
        {"iso \xE2\x81\xA6x\xE2\x81\xA9", "iso " + bad + "x" + bad},  // isolates
        {"sep \xE2\x80\xA8", "sep " + bad},                           // line separator
        {"broken \xC3 \xF5\x80", "broken " + bad + " " + bad + bad},  // invalid UTF-8
        {"overlong \xC0\xAF", "overlong " + bad + bad},
        {"line\nbreak", "line" + bad + "break"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(terminalSafe(c.input), c.expected) << c.input;
    }
    // With the second argument true a line break passes, for text that may span lines; without it,
    // as in the last case above, it is replaced.
    EXPECT_EQ(terminalSafe("line\nbreak", true), "line\nbreak");
}

// Fixes the id and the sequence number, so the tests differ only in what affects the printed line.
ChatMessage message(std::string sender, MessageKind kind, std::string text) {
    ChatMessage m;
    m.id = "m1";
    m.sender = std::move(sender);
    m.kind = kind;
    m.text = std::move(text);
    m.seq = 1;
    return m;
}

TEST(ChatLinesTest, MessagesAsLines) {
    EXPECT_EQ(chatLines(message("helper", MessageKind::text, "Hello")), "helper: Hello\n");
    // Later lines are indented to stand under the first: "helper: " has 8 characters, hence 8
    // spaces. The line break at the end of the text adds no empty line.
    EXPECT_EQ(chatLines(message("helper", MessageKind::text, "two\nlines\n")), "helper: two\n        lines\n");
    EXPECT_EQ(chatLines(message("helper", MessageKind::code, "ls -l\ncd /tmp")),
              "helper (code):\n    ls -l\n    cd /tmp\n");
    EXPECT_EQ(chatLines(message("helper", MessageKind::text, "\x1b[31mred")), "helper: " + bad + "[31mred\n");
    // The size is that of the decoded picture: 4096 base64 characters are 4096 / 4 * 3 = 3072
    // bytes, which is 3 KiB.
    EXPECT_EQ(chatLines(message("helper", MessageKind::image, std::string(4096, 'A'))),
              "helper sent a picture (3 KiB); it shows only in a browser.\n");
}

// Reads what a TerminalOutput wrote to a temporary file.
struct Captured {
    // Separate files, so a test can tell which stream a line went to. tmpfile() removes each file
    // when it is closed.
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    // A TerminalOutput using these streams must be gone first; the tests see to that by declaring
    // it after the Captured, since locals are destroyed in reverse order.
    ~Captured() {
        std::fclose(out);
        std::fclose(err);
    }
    // The streams are open for both writing and reading, and C requires a repositioning call
    // between the two; rewind() does that and also writes out what is still buffered.
    static std::string read(std::FILE* file) {
        std::rewind(file);
        std::string text;
        // `c` is an int so that EOF stays distinct from the byte 0xFF.
        for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
        return text;
    }
};

// 1'765'000'000 seconds and 123 milliseconds after the epoch, which the JSON test expects as
// 2025-12-06T05:46:40.123Z.
std::chrono::system_clock::time_point fixedNow() {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(1'765'000'000'123));
}

TEST(OutputWriterTest, AReaderThatStopsReadingNeitherBlocksNorGrowsTheQueue) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    constexpr std::size_t cap = 256 * 1024;
    std::string received;
    {
        // The callback words the note about dropped lines from their number; the writer puts that
        // note ahead of the next line it accepts.
        OutputWriter writer(fds[1], cap, [](std::size_t lines) { return "dropped " + std::to_string(lines); });
        // Nobody reads: the pipe fills, then the queue, then lines are dropped; no call blocks.
        const std::string line(1000, 'x');
        int accepted = 0;
        // Each line is a little over 1000 bytes, so the 2000 lines come to about 2 MB, far more
        // than the pipe and the 256 KiB queue hold together. write() tells whether it took the
        // line, which gives the number dropped.
        for (int i = 0; i < 2000; ++i) accepted += writer.write(std::to_string(i) + line) ? 1 : 0;
        EXPECT_LE(writer.waiting(), cap);
        EXPECT_LT(accepted, 2000);
        // More than a 64 KiB pipe holds alone (about 65 of these lines), so the queue must have
        // kept some too.
        EXPECT_GT(accepted, 100);
        // The reader comes back: what was kept arrives, and the next line is led by the count.
        std::thread reader([&] {
            char buffer[65536];
            for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) received.append(buffer, n);
        });
        // Empties the queue before the next write; while it is still full, "last" could be dropped
        // as well.
        EXPECT_TRUE(writer.flush(std::chrono::seconds(10)));
        EXPECT_TRUE(writer.write("last"));
        EXPECT_TRUE(writer.flush(std::chrono::seconds(10)));
        ::close(fds[1]);
        // The reader's loop ends when ::read returns 0, which needs the write end closed, so the
        // close comes before the join. `received` belongs to the reader thread until then.
        reader.join();
        EXPECT_EQ(received.substr(received.size() - 5), "last\n");
        // With 400 lines accepted this would be "dropped 1600". The leading line break shows that
        // the note starts a line of its own and does not run on from a kept one.
        const std::string note = "\ndropped " + std::to_string(2000 - accepted) + "\nlast\n";
        EXPECT_TRUE(received.ends_with(note)) << received.substr(received.size() - 40);
    }
    ::close(fds[0]);
}

TEST(TerminalOutputTest, PlainModeSplitsStatusAndChat) {
    Captured files;
    TerminalOutput output(false, files.out, files.err);
    output.note("status", "Sharing\x1b[0m");
    output.invite("http://127.0.0.1:8080/assist#room=r&token=t");
    // The sender is the host, so this message is missing from the output expected below; only the
    // helper's is printed.
    output.message(message("host", MessageKind::text, "my own words"));
    output.message(message("helper", MessageKind::text, "hi"));
    const std::string err = Captured::read(files.err);
    // The clock time varies, so only its shape is checked: 16 characters for "hh:mm:ss Sharing", 3
    // bytes for U+FFFD and 4 for the rest make 23. The assertion stops the test before substr()
    // could throw on a shorter string.
    ASSERT_EQ(err.size(), std::string("hh:mm:ss Sharing").size() + bad.size() + std::string("[0m\n").size()) << err;
    EXPECT_EQ(err.substr(2, 1), ":");
    EXPECT_EQ(err.substr(8), " Sharing" + bad + "[0m\n");
    EXPECT_EQ(Captured::read(files.out), "http://127.0.0.1:8080/assist#room=r&token=t\nhelper: hi\n");
}

TEST(TerminalOutputTest, JsonModeWritesOneObjectPerLineAndNothingElse) {
    Captured files;
    TerminalOutput output(true, files.out, files.err);
    output.setClock(&fixedNow);
    output.note("warning", "Warning: T (D)", {{"text", "T"}, {"detail", "D"}});
    // Unlike in plain mode, the host's own message is written too. Its line break and its ESC
    // check that JSON escaping keeps the object on one line.
    output.message(message("host", MessageKind::code, "a\nb\x1b"));
    output.exit(0, "The server confirmed the end of the session.");
    EXPECT_EQ(Captured::read(files.err), "");
    const std::string out = Captured::read(files.out);
    std::vector<boost::json::value> lines;
    // Only text ended by a line break is collected, so the count of three also shows that the last
    // object's line is complete.
    for (std::size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(boost::json::parse(out.substr(start, end - start)));
    }
    ASSERT_EQ(lines.size(), 3u) << out;
    // Compares the whole object, whatever the order of its keys, so it also shows that the
    // sentence "Warning: T (D)" is left out when the event brings fields of its own.
    EXPECT_EQ(lines[0],
              boost::json::parse(R"({"event":"warning","text":"T","detail":"D","time":"2025-12-06T05:46:40.123Z"})"));
    EXPECT_EQ(lines[1].at("event"), "message");
    EXPECT_EQ(lines[1].at("sender"), "host");
    EXPECT_EQ(lines[1].at("kind"), "code");
    // The ESC comes back unchanged: here the text is for a program to parse, so it is escaped and
    // not replaced.
    EXPECT_EQ(lines[1].at("text"), "a\nb\x1b");
    EXPECT_EQ(lines[2].at("event"), "exit");
    EXPECT_EQ(lines[2].at("code"), 0);
}

}  // namespace
}  // namespace vantorel

namespace vantorel {
namespace {

TEST(ScreenSourceTest, TheSessionPicksTheSourceUnlessOneIsAskedFor) {
    struct Case {
        ScreenSource requested;
        const char* sessionType;
        const char* waylandDisplay;
        ScreenSource expected;
    };
    // A requested source wins over everything. Under automatic, a session type of x11 or wayland
    // decides; with another or none, a Wayland display that is set and not empty means the portal,
    // and X11 is what remains.
    const Case cases[] = {
        {ScreenSource::automatic, "x11", nullptr, ScreenSource::x11},
        // An X11 session whose programs also reach a nested compositor is still X11.
        {ScreenSource::automatic, "x11", "wayland-0", ScreenSource::x11},
        {ScreenSource::automatic, "wayland", nullptr, ScreenSource::portal},
        {ScreenSource::automatic, "wayland", "wayland-0", ScreenSource::portal},
        {ScreenSource::automatic, nullptr, "wayland-0", ScreenSource::portal},
        {ScreenSource::automatic, "tty", "wayland-1", ScreenSource::portal},
        {ScreenSource::automatic, nullptr, nullptr, ScreenSource::x11},
        {ScreenSource::automatic, "", "", ScreenSource::x11},
        {ScreenSource::x11, "wayland", "wayland-0", ScreenSource::x11},
        {ScreenSource::portal, "x11", nullptr, ScreenSource::portal},
    };
    for (const Case& c : cases) {
        // Streaming a null const char* is undefined behaviour, so unset values are printed as
        // "(unset)".
        EXPECT_EQ(resolveScreenSource(c.requested, c.sessionType, c.waylandDisplay), c.expected)
            << static_cast<int>(c.requested) << " " << (c.sessionType ? c.sessionType : "(unset)") << " "
            << (c.waylandDisplay ? c.waylandDisplay : "(unset)");
    }
}

TEST(ScreenSourceTest, TheTerminalHostTakesTheSourceFromItsCommandLine) {
    EXPECT_EQ(parseTerminalOptions({}).screenSource, ScreenSource::automatic);
    EXPECT_EQ(parseTerminalOptions({"--screen-source", "portal"}).screenSource, ScreenSource::portal);
    EXPECT_EQ(parseTerminalOptions({"--screen-source=x11"}).screenSource, ScreenSource::x11);
    EXPECT_EQ(parseTerminalOptions({"--screen-source", "auto"}).screenSource, ScreenSource::automatic);
    // "wayland" is a session type and not a source; the source for such a session is called
    // "portal".
    EXPECT_THROW(parseTerminalOptions({"--screen-source", "wayland"}), UsageError);
    EXPECT_THROW(parseTerminalOptions({"--screen-source"}), UsageError);
}

TEST(ScreenSourceTest, TheTerminalHostShowsTheHelpersPointerUnlessToldNotTo) {
    EXPECT_TRUE(parseTerminalOptions({}).pointer);
    EXPECT_FALSE(parseTerminalOptions({"--no-pointer"}).pointer);
    // A switch takes no value, and giving one is an error even where it would agree with the
    // switch.
    EXPECT_THROW(parseTerminalOptions({"--no-pointer=yes"}), UsageError);
}

TEST(ScreenSourceTest, TheTerminalHostOffersControlOnlyWhenAllowed) {
    EXPECT_FALSE(parseTerminalOptions({}).allowControl);
    EXPECT_TRUE(parseTerminalOptions({"--allow-control"}).allowControl);
    EXPECT_THROW(parseTerminalOptions({"--allow-control=yes"}), UsageError);
    EXPECT_NE(terminalUsage().find("--allow-control"), std::string::npos);
}

TEST(ScreenSourceTest, PrivateWindowsAreGivenAsXWindowIdsAndRepeatable) {
    EXPECT_TRUE(parseTerminalOptions({}).privateWindows.empty());
    // Hexadecimal and decimal are both read, in either way of giving a value, and the ids keep
    // their order on the command line.
    EXPECT_EQ(parseTerminalOptions({"--private-window", "0x1a00003", "--private-window=4194311"}).privateWindows,
              (std::vector<std::uint32_t>{0x1a00003, 4194311}));
    // A number must be valid to its last character, so "0x1a0000z" is not read as 0x1a0000.
    // 0x100000000 is 2^32, one more than a 32-bit id can hold, and 0 names no window in X.
    for (const char* bad : {"", "0", "window", "0x1a0000z", "-5", "0x100000000"})
        EXPECT_THROW(parseTerminalOptions({"--private-window", bad}), UsageError) << bad;
    EXPECT_THROW(parseTerminalOptions({"--private-window"}), UsageError);
}

}  // namespace
}  // namespace vantorel
