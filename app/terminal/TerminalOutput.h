// TerminalOutput: how the terminal host writes. Plain mode: status, countdown, warnings and
// errors as lines on standard error, each led by the time of day ("12:04:31 Sharing"); the
// invite link alone on a line of standard output; the helper's chat messages on standard
// output ("helper: ..."). JSON mode: one JSON object per event on standard output, each with
// "event" and "time" (UTC, ISO 8601), and nothing on standard error.
//
// Text that came from elsewhere (chat, server texts) is made safe for a terminal first: control
// characters and the bidirectional-override characters cannot reach it (terminalSafe()).
//
// Call from one thread (the main executor). Writes are flushed per line.
#pragma once

#include "core/wire/ChatMessage.h"

#include <boost/json/object.hpp>

#include <chrono>
#include <cstdio>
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

    TerminalOutput(bool json, std::FILE* out = stdout, std::FILE* err = stderr);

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

private:
    void writeJson(boost::json::object event);
    std::string localTime() const;

    bool json_;
    std::FILE* out_;
    std::FILE* err_;
    WallClock::time_point (*now_)() = &WallClock::now;
};

}  // namespace vantorel
