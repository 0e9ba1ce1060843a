/*
 * Prints the host's events in one of two forms chosen at construction: plain lines for a person,
 * or one JSON object per line for a program. Plain notes go to the error stream with the time of
 * day, while the invite link and chat go to standard output, which JSON events share. Plain text
 * has its control characters replaced first; JSON relies on the serializer's escaping. The event
 * methods hand finished lines to put(), which passes them to a background writer if there is one
 * and otherwise writes at once. With background writers, flush() is the way to wait for pending
 * output.
 */
#include "app/terminal/TerminalOutput.h"

#include "core/crypto/Utf8.h"

#include <boost/json/serialize.hpp>

#include <algorithm>
#include <cstdint>
#include <ctime>

namespace vantorel {

namespace json = boost::json;

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Length of the UTF-8 sequence at `text[i]` and its code point; 0 when invalid.
std::size_t decode(std::string_view text, std::size_t i, char32_t& point) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative and miss the
    // ranges below.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    // The lead byte gives the length and the top bits of the code point. 0xC0 and 0xC1 could only
    // start overlong forms, and 0xF5 and above would pass U+10FFFF, so they fall through to
    // invalid.
    if (lead < 0x80) {
        point = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        point = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        point = lead & 0x07;
    } else {
        return 0;
    }
    // Must come before the loop, which indexes the following bytes without a bounds check.
    if (i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits. For E2 82 AC the point goes from 2 to 130 to 8364,
        // which is U+20AC.
        point = (point << 6) | (byte(i + k) & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF.
    if ((length == 3 && point < 0x800) || (length == 4 && (point < 0x10000 || point > 0x10FFFF)) ||
        (point >= 0xD800 && point <= 0xDFFF))
        return 0;
    return length;
}

// Tab is the one control character let through. Newline counts as unsafe here, so terminalSafe()
// has to test for it first. Escape falls in the first range, which stops text from starting
// terminal sequences.
bool unsafe(char32_t point) {
    if (point < 0x20 || point == 0x7F) return point != '\t';
    if (point >= 0x80 && point <= 0x9F) return true;
    if (point == 0x2028 || point == 0x2029) return true;
    return isBidiControl(point);
}

// Splits the milliseconds into whole seconds and a rest: 1500 gives 1970-01-01T00:00:01.500Z.
std::string isoUtc(std::chrono::system_clock::time_point instant) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(instant.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(ms % 1000));
    return text;
}

}  // namespace

std::string terminalSafe(std::string_view text, bool keepNewlines) {
    std::string safe;
    safe.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t point = 0;
        const std::size_t length = decode(text, i, point);
        // An invalid byte costs one mark and one step, so decoding picks up again at the next
        // byte. A text ending in the cut-off sequence E2 82 therefore yields two marks.
        if (length == 0) {
            safe += replacement;
            ++i;
            continue;
        }
        if (point == '\n' && keepNewlines) {
            safe += '\n';
        } else if (unsafe(point)) {
            safe += replacement;
        } else {
            safe.append(text.substr(i, length));
        }
        i += length;
    }
    return safe;
}

std::string chatLines(const ChatMessage& message) {
    // Newlines are not kept in the name, so a sender cannot start a line of its own.
    const std::string sender = terminalSafe(message.sender);
    if (message.kind == MessageKind::image) {
        // Counts three bytes for every four characters, the ratio of base64: 4096 characters give
        // 3072 bytes, shown as 3 KiB. The division rounds down.
        return sender + " sent a picture (" + std::to_string(message.text.size() * 3 / 4 / 1024) +
               " KiB); it shows only in a browser.\n";
    }
    std::string text = terminalSafe(message.text, true);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    std::string lines;
    std::string indent;
    if (message.kind == MessageKind::code) {
        lines = sender + " (code):\n    ";
        indent = "    ";
    } else {
        lines = sender + ": ";
        // Two more than the name for the colon and space, so for "helper" later lines start with 8
        // spaces. The indent also keeps a line inside a message from looking like a new sender's.
        indent.assign(sender.size() + 2, ' ');
    }
    for (char c : text) {
        lines += c;
        if (c == '\n') lines += indent;
    }
    lines += '\n';
    return lines;
}

// The streams are borrowed: put() uses them while no background writer is set, and nothing here
// closes them.
TerminalOutput::TerminalOutput(bool json, std::FILE* out, std::FILE* err) : json_(json), out_(out), err_(err) {}

TerminalOutput::~TerminalOutput() = default;

std::unique_ptr<TerminalOutput> TerminalOutput::background(bool json, std::size_t maxBytes) {
    auto output = std::make_unique<TerminalOutput>(json, stdout, stderr);
    TerminalOutput* self = output.get();
    // The raw pointer stays valid when the returned unique_ptr is moved, because the object itself
    // stays in place on the heap.
    auto note = [self](std::size_t lines) { return self->droppedNote(lines); };
    output->outWriter_ = std::make_unique<OutputWriter>(1, maxBytes, note);
    output->errWriter_ = std::make_unique<OutputWriter>(2, maxBytes, note);
    return output;
}

// Returns the line instead of printing it, since the writer that asks for it is the one that
// dropped output.
std::string TerminalOutput::droppedNote(std::size_t lines) const {
    const std::string text = std::to_string(lines) + (lines == 1 ? " line" : " lines") +
                             " of output were dropped while the output was not being read.";
    if (json_) {
        return json::serialize(
            json::object{{"event", "dropped"}, {"lines", lines}, {"text", text}, {"time", isoUtc(now_())}});
    }
    return localTime() + " " + text;
}

// `lines` comes without its final newline but may contain inner ones.
void TerminalOutput::put(bool toErr, std::string_view lines) {
    if (OutputWriter* writer = toErr ? errWriter_.get() : outWriter_.get()) {
        writer->write(lines);
        return;
    }
    std::FILE* file = toErr ? err_ : out_;
    std::fwrite(lines.data(), 1, lines.size(), file);
    std::fputc('\n', file);
    // A stream that goes to a pipe or file is usually buffered in blocks, so without this a reader
    // could wait long for a line.
    std::fflush(file);
}

void TerminalOutput::flush(std::chrono::milliseconds most) {
    // One deadline covers both writers: with 500 ms, if the first takes 400, the second gets about
    // 100. Once time is up the second is still called, with zero.
    const auto until = std::chrono::steady_clock::now() + most;
    for (OutputWriter* writer : {outWriter_.get(), errWriter_.get()}) {
        if (!writer) continue;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        writer->flush(std::max(left, std::chrono::milliseconds(0)));
    }
}

std::string TerminalOutput::localTime() const {
    const std::time_t seconds = WallClock::to_time_t(now_());
    std::tm parts{};
    localtime_r(&seconds, &parts);
    char text[48];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", parts.tm_hour, parts.tm_min, parts.tm_sec);
    return text;
}

// The serializer escapes newlines inside strings, which keeps an event on one line.
void TerminalOutput::writeJson(json::object event) {
    event["time"] = isoUtc(now_());
    put(false, json::serialize(event));
}

// `fields` appear only in JSON, where a "text" already among them wins over the argument.
void TerminalOutput::note(std::string_view event, std::string_view text, json::object fields) {
    if (json_) {
        fields["event"] = event;
        if (!text.empty() && !fields.contains("text")) fields["text"] = text;
        writeJson(std::move(fields));
        return;
    }
    put(true, localTime() + " " + terminalSafe(text));
}

void TerminalOutput::invite(const std::string& url) {
    if (json_) {
        writeJson({{"event", "invite"}, {"url", url}});
        return;
    }
    put(false, terminalSafe(url));
}

void TerminalOutput::message(const ChatMessage& message) {
    if (json_) {
        writeJson({{"event", "message"},
                   {"id", message.id},
                   {"sender", message.sender},
                   {"kind", rawValue(message.kind)},
                   {"text", message.text},
                   {"seq", message.seq},
                   {"sentAt", message.sentAt}});
        return;
    }
    // Plain form leaves out the host's own messages, while JSON reports them too.
    if (message.sender == "host") return;
    std::string lines = chatLines(message);
    lines.pop_back();  // the newline put() adds
    put(false, lines);
}

// Reports the exit code but does not end the process. JSON gets the event even without a text;
// plain form then prints nothing.
void TerminalOutput::exit(int code, std::string_view text) {
    if (json_) {
        json::object event{{"event", "exit"}, {"code", code}};
        if (!text.empty()) event["text"] = text;
        writeJson(std::move(event));
        return;
    }
    if (!text.empty()) note("exit", text);
}

}  // namespace vantorel
