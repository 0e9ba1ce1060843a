// TerminalOutput: how the terminal host writes. Plain mode: status, countdown, warnings and
// errors as lines on standard error, each led by the time of day ("12:04:31 Sharing"); the
// invite link alone on a line of standard output; the helper's chat messages on standard
// output ("helper: ..."). JSON mode: one JSON object per event on standard output, each with
// "event" and "time" (UTC, ISO 8601), and nothing on standard error.
//
// Text that came from elsewhere (chat, server texts) is made safe for a terminal first: control
// characters and the bidirectional-override characters cannot reach it (terminalSafe()).
//
// Call from one thread (the main executor). Writes are flushed per line. The program's own
// output (background()) goes through an OutputWriter per stream, so a reader that stops
// reading never blocks the host, and what waits for it is bounded (kBackgroundBytes per
// stream; beyond that lines are dropped and a note says how many).
#pragma once

#include "app/terminal/OutputWriter.h"

#include "core/wire/ChatMessage.h"

#include <boost/json/object.hpp>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace vantorel {

// `text` with every C0 and C1 control character (except the tab), DEL, the Unicode line and
// paragraph separators and the bidirectional embedding, override and isolate characters
// replaced by U+FFFD, and invalid UTF-8 bytes as well. With `keepNewlines`, line feeds stay.
std::string terminalSafe(std::string_view text, bool keepNewlines = false);

// A chat message as the plain mode prints it: "<sender>: <text>" with continuation lines
// indented; code under "<sender> (code):" with every line indented by four spaces; an image as
// a note. Ends with a newline.
std::string chatLines(const ChatMessage& message);

class TerminalOutput {
public:
    using WallClock = std::chrono::system_clock;

    // Bytes that may wait for each of standard output and standard error: several times a
    // room's whole chat history as the server bounds it.
    static constexpr std::size_t kBackgroundBytes = 8 * 1024 * 1024;

    // Writes to `out` and `err` directly, blocking while they block.
    TerminalOutput(bool json, std::FILE* out = stdout, std::FILE* err = stderr);
    // Writes to the descriptors 1 and 2 through OutputWriters of `maxBytes` each.
    static std::unique_ptr<TerminalOutput> background(bool json, std::size_t maxBytes = kBackgroundBytes);
    ~TerminalOutput();

    bool json() const { return json_; }

    // A status, note or warning line: plain "HH:MM:SS <text>" on standard error; in JSON mode
    // `event` with `fields` (and "text").
    void note(std::string_view event, std::string_view text, boost::json::object fields = {});
    // The invite link: plain, the link alone on standard output.
    void invite(const std::string& url);
    // A chat message: plain, only the helper's (the host typed its own); JSON, every message
    // once with its sender.
    void message(const ChatMessage& message);
    // The last event: why the host exits, and the exit code.
    void exit(int code, std::string_view text);

    // The time stamps, replaceable for tests.
    void setClock(WallClock::time_point (*now)()) { now_ = now; }

    // Waits at most `most` for queued output to be written (background output only).
    void flush(std::chrono::milliseconds most);

private:
    void writeJson(boost::json::object event);
    std::string localTime() const;
    // One line (or several, joined by newlines) without its last newline.
    void put(bool toErr, std::string_view lines);
    std::string droppedNote(std::size_t lines) const;

    std::unique_ptr<OutputWriter> outWriter_;
    std::unique_ptr<OutputWriter> errWriter_;

    bool json_;
    std::FILE* out_;
    std::FILE* err_;
    WallClock::time_point (*now_)() = &WallClock::now;
};

}  // namespace vantorel
