/*
 * Runs one test session as a host: run() drives session(), which reads a token, connects, prints
 * the invite and then obeys command lines until the end command or a failure. Meanwhile
 * consumeEvents() passes the connection's events to report(), which prints them and updates the
 * helper flags that steer the video pump and pumpTone(). These coroutines share their state
 * without locks because they run on the main executor. A failure is recorded by fail(), which
 * wakes the session so that run() can shut down and rethrow it.
 */
#include "tests/server/browser/PageTestHost.h"

#include "tests/server/browser/CommandLines.h"

#include "core/models/ContinuousClock.h"
#include "core/models/ErrorText.h"
#include "core/wire/Protocol.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value_to.hpp>
#include <boost/system/system_error.hpp>

#include <chrono>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <variant>

namespace vantorel {

namespace asio = boost::asio;
namespace json = boost::json;

namespace {

// A command line longer than this is refused (images never travel this way).

// 100 ms of sound at 16 kHz per audio packet.
constexpr int toneRate = 16000;
// Must equal toneRate times tonePeriod: 16000 samples/s for 0.1 s gives 1600.
constexpr int toneSamples = 1600;
constexpr double toneFrequency = 440;
// Stays below the 16-bit limit of 32767, so a sample needs no clamping.
constexpr double toneAmplitude = 12000;
constexpr auto tonePeriod = std::chrono::milliseconds(100);

// One colour channel of a "colour" command: an integer 0-255.
std::uint8_t channel(const json::value& v) {
    // The range is checked before narrowing, since 256 would otherwise wrap to 0. A string or a
    // fraction such as 1.5 gives an error result and ends in the same message.
    auto number = json::try_value_to<std::int64_t>(v);
    if (!number || *number < 0 || *number > 255) {
        throw std::runtime_error("a colour channel must be an integer from 0 to 255");
    }
    return static_cast<std::uint8_t>(*number);
}

}  // namespace

// input_ and ready_ are built from main_, not from the parameter, which has been moved from by
// then.
PageTestHost::PageTestHost(asio::any_io_executor mainExecutor, asio::any_io_executor networkExecutor,
                           std::string server, int input, std::ostream& out, Settings settings)
    : main_(std::move(mainExecutor)),
      network_(std::move(networkExecutor)),
      server_(std::move(server)),
      out_(out),
      settings_(std::move(settings)),
      input_(main_, input),
      ready_(main_) {}

PageTestHost::~PageTestHost() = default;

// The exception is stored because co_await is not allowed inside a catch block, and the shutdown
// has to be awaited on both paths.
asio::awaitable<void> PageTestHost::run() {
    std::exception_ptr thrown;
    try {
        co_await session();
    } catch (...) {
        thrown = std::current_exception();
    }
    // The first recorded failure is the cause; what the session threw may only be its echo
    // (a read cancelled to wake it up).
    const std::optional<std::string> cause = failure_;
    // The cause is copied before this step because the shutdown can record a failure of its own:
    // after a bad command, dropping the connection finishes the stream, and consumeEvents() then
    // reports an early end. The copy is still empty, so the bad command's text is what gets
    // thrown.
    co_await shutdown();
    if (cause) {
        throw std::runtime_error(*cause);
    }
    if (thrown) {
        throw std::runtime_error(errorDescription(thrown));
    }
}

asio::awaitable<void> PageTestHost::session() {
    std::string token = co_await readLine();
    if (token.empty()) {
        throw std::runtime_error("no device token on the first line of standard input");
    }
    // It declares the pointer extension and prints what arrives, as a host with an overlay would draw it.
    ConnectionOptions options;
    options.pointer = true;
    connection_ = std::make_unique<HostConnection>(network_, server_, std::move(options));
    // Reading starts before start() because ready_, awaited below, is set from the events.
    events_ = TaskHandle::spawn(main_, consumeEvents(connection_->events()));
    co_await connection_->start(std::move(token));

    // A failure sets the flag too, so waking up does not yet mean there is an invite to print.
    co_await ready_.wait();
    throwIfFailed();
    print({{"event", "invite"}, {"url", invite_}});

    AudioAvailability audio = co_await connection_->setSharing(true, false, settings_.revision);
    print({{"event", "sharing"}, {"systemAudio", audio.systemAudio}, {"microphone", audio.microphone}});

    // The pump reports from outside the main executor, so the text is posted there before fail()
    // touches failure_ and input_.
    video_ = std::make_unique<VideoPump>(*connection_, settings_.width, settings_.height, [this](std::string text) {
        asio::post(main_, [this, text = std::move(text)]() mutable { fail(std::move(text)); });
    });
    // Snapshots that came before the pump existed were only noted in helperWatching_; this catches
    // up with them.
    video_->setWatching(helperWatching_);
    tone_ = TaskHandle::spawn(main_, pumpTone());

    for (;;) {
        // Catches a failure recorded while a command was running, when there was no pending read
        // for fail() to cancel.
        throwIfFailed();
        std::string line = co_await readLine();
        bool ended = co_await command(std::move(line));
        if (ended) {
            co_return;
        }
    }
}

// Order matters: the pump and the tone task use the connection, so both are stopped before it is
// destroyed. The event task comes last because its stream finishes only after that.
asio::awaitable<void> PageTestHost::shutdown() {
    video_.reset();  // joins the encoder's thread
    tone_.cancel();
    co_await tone_.wait();
    boost::system::error_code ignored;
    input_.close(ignored);
    // Destroying the connection cancels whatever is left; its event stream then finishes.
    connection_.reset();
    co_await events_.wait();
}

asio::awaitable<std::string> PageTestHost::readLine() {
    auto ownFailure = [this] { throwIfFailed(); };
    co_return co_await test::readCommandLine(input_, inputBuffer_, ownFailure);
}

// Keys are tried in the order colour, text, sound, end, and the first one present wins: a line
// with both colour and text changes just the colour. A malformed command throws and so ends the
// session.
asio::awaitable<bool> PageTestHost::command(std::string line) {
    boost::system::error_code parseError;
    json::value parsed = json::parse(line, parseError);
    if (parseError || !parsed.is_object()) {
        throw std::runtime_error("a command must be one JSON object per line: " + line);
    }
    const json::object& c = parsed.as_object();
    if (const json::value* colour = c.if_contains("colour")) {
        const json::array* rgb = colour->if_array();
        if (!rgb || rgb->size() != 3) {
            throw std::runtime_error("\"colour\" must be [red, green, blue]");
        }
        video_->setColour(Colour{channel((*rgb)[0]), channel((*rgb)[1]), channel((*rgb)[2])});
        co_return false;
    }
    if (const json::value* text = c.if_contains("text")) {
        if (!text->is_string()) {
            throw std::runtime_error("\"text\" must be a string");
        }
        std::string id = co_await connection_->sendMessage(std::string(text->as_string()), MessageKind::text);
        print({{"event", "sent"}, {"id", id}});
        co_return false;
    }
    if (const json::value* sound = c.if_contains("sound")) {
        // Shares the tone as system sound, or no sound at all.
        if (!sound->is_bool()) {
            throw std::runtime_error("\"sound\" must be true or false");
        }
        // The old tone task is finished before sharing changes, so it cannot submit a packet in
        // between. Turning sound on again starts a new task, with the tone back at offset 0.
        tone_.cancel();
        co_await tone_.wait();
        AudioAvailability audio = co_await connection_->setSharing(sound->as_bool(), false, settings_.revision);
        print({{"event", "sharing"}, {"systemAudio", audio.systemAudio}, {"microphone", audio.microphone}});
        if (sound->as_bool()) {
            tone_ = TaskHandle::spawn(main_, pumpTone());
        }
        co_return false;
    }
    if (const json::value* end = c.if_contains("end"); end && end->is_bool() && end->as_bool()) {
        // Set before end(), because the stream's finish would otherwise count as a failure and
        // report() would print a second "ended" line. The tone is only cancelled here; shutdown()
        // waits for it.
        endRequested_ = true;
        video_.reset();
        tone_.cancel();
        bool confirmed = co_await connection_->end();
        print({{"event", "ended"}, {"confirmed", confirmed}});
        co_return true;
    }
    throw std::runtime_error("unknown command: " + line);
}

// The stream is taken by value so that the coroutine keeps it alive after the connection is gone.
asio::awaitable<void> PageTestHost::consumeEvents(std::shared_ptr<EventStream<HostEvent>> stream) {
    for (;;) {
        std::optional<HostEvent> event = co_await stream->next();
        if (!event) {
            break;
        }
        report(*event);
    }
    if (!endRequested_) {
        fail("the session ended before the end command");
    }
    ready_.set();
}

asio::awaitable<void> PageTestHost::pumpTone() {
    asio::steady_timer timer(main_);
    auto next = std::chrono::steady_clock::now();
    int offset = 0;  // in samples, within one second (440 Hz repeats every second exactly)
    for (;;) {
        // Deadlines advance by a fixed step instead of from the wake-up time, so small delays do
        // not add up.
        next += tonePeriod;
        timer.expires_at(next);
        co_await timer.async_wait(asio::use_awaitable);
        const auto now = std::chrono::steady_clock::now();
        // Due at 1000 ms but woken at 1250, the next packet is due at 1350 instead of in a burst;
        // woken at 1080, it stays due at 1100.
        if (now - next > tonePeriod) {
            next = now;  // fell behind: skip the missed packets
        }
        if (!helperConnected_) {
            continue;
        }
        // One source byte, then 1600 samples of two bytes, low byte first: 3201 bytes. A sample of
        // -2 is 0xFFFE and is stored as FE, FF.
        Bytes packet(1 + toneSamples * 2);
        packet[0] = 0;  // system sound
        for (int i = 0; i < toneSamples; ++i) {
            const double phase = 2 * std::numbers::pi * toneFrequency * (offset + i) / toneRate;
            const auto sample = static_cast<std::int16_t>(std::lround(std::sin(phase) * toneAmplitude));
            const auto bits = static_cast<std::uint16_t>(sample);
            packet[1 + 2 * i] = static_cast<std::uint8_t>(bits & 0xFF);
            packet[2 + 2 * i] = static_cast<std::uint8_t>(bits >> 8);
        }
        // Runs 0, 1600, up to 14400 and back to 0, which keeps the phase continuous and the number
        // small.
        offset = (offset + toneSamples) % toneRate;
        // As the app does: Opus while the helper's page decodes it, else PCM.
        const auto capturedAt = ContinuousClock::now();
        // The callback captures locals by reference, so it must not outlive this call. It counts
        // by the flag in the finished packet, not by the codec asked for.
        opus_->encode(std::move(packet), helperOpus_ ? AudioCodec::opus : AudioCodec::pcm, [&](Bytes out) {
            ++(out[0] & wire::audioOpusFlag ? opusPackets_ : pcmPackets_);
            connection_->submitAudio(std::move(out), settings_.revision, capturedAt);
        });
    }
}

void PageTestHost::report(const HostEvent& event) {
    if (const auto* created = event.get<HostEvent::Created>()) {
        // The credentials stay inside: only the helper's link is printed, once connected.
        created_ = true;
        invite_ = created->invite;
    } else if (const auto* connection = event.get<HostEvent::Connection>()) {
        connected_ = connection->state == ConnectionState::connected;
        print({{"event", "connection"}, {"state", connectionStateName(connection->state)}});
    } else if (const auto* snapshot = event.get<HostEvent::Snapshot>()) {
        const SessionSnapshot& s = snapshot->snapshot;
        json::value generation = nullptr;
        // Both levels of the optional must hold a value; otherwise null is printed and the helper
        // counts as not watching.
        if (s.helperVideoGeneration && *s.helperVideoGeneration) {
            generation = **s.helperVideoGeneration;
        }
        helperConnected_ = s.helperConnected;
        // A disconnected helper switches Opus and video off, whatever else the snapshot says.
        helperOpus_ = s.helperConnected && s.helperOpusAudio.value_or(false);
        helperWatching_ = s.helperConnected && generation.is_int64();
        if (video_) {
            video_->setWatching(helperWatching_);
        }
        print({{"event", "snapshot"},
               {"helperConnected", s.helperConnected},
               {"helperVideoGeneration", generation},
               {"helperOpusAudio", helperOpus_},
               {"opusPackets", opusPackets_},
               {"pcmPackets", pcmPackets_}});
    } else if (const auto* message = event.get<HostEvent::Message>()) {
        json::object line = message->message.toJson().as_object();
        // emplace() does not overwrite a key that is already there.
        line.emplace("event", "message");
        print(std::move(line));
    } else if (const auto* ack = event.get<HostEvent::Ack>()) {
        print({{"event", "ack"}, {"id", ack->id}});
    } else if (const auto* stopped = event.get<HostEvent::AudioStopped>()) {
        json::value source = nullptr;
        if (stopped->source) {
            source = *stopped->source == AudioSource::system ? "system" : "microphone";
        }
        print({{"event", "audioStopped"}, {"source", source}, {"text", stopped->message}});
    } else if (const auto* warning = event.get<HostEvent::Warning>()) {
        print({{"event", "warning"}, {"text", warning->text}});
    } else if (const auto* failure = event.get<HostEvent::Failure>()) {
        // Only printed: the run fails once the stream finishes without an end command.
        print({{"event", "failure"}, {"text", failure->text}});
    } else if (const auto* pointer = event.get<HostEvent::Pointer>()) {
        print({{"event", "pointer"}, {"message", wire::toJson(pointer->message)}});
    } else if (event.is<HostEvent::AccountRejected>()) {
        print({{"event", "failure"}, {"text", "the server rejected the device token"}});
    } else if (event.is<HostEvent::Ended>()) {
        if (!endRequested_) {
            print({{"event", "ended"}, {"confirmed", false}});
        }
    }
    // Checked after each event because the two conditions may be met in either order.
    if (created_ && connected_) {
        ready_.set();
    }
}

void PageTestHost::print(json::object line) {
    out_ << json::serialize(line) << '\n';
    // The reader waits for whole lines on a pipe, so nothing may linger in the buffer.
    out_.flush();
}

// Later failures are dropped as likely consequences of the first. The text is stored before the
// wake-ups, which cover both places the session may be waiting: the ready flag and a pending read.
void PageTestHost::fail(std::string text) {
    if (!failure_) {
        failure_ = std::move(text);
    }
    ready_.set();
    boost::system::error_code ignored;
    input_.cancel(ignored);
}

void PageTestHost::throwIfFailed() const {
    if (failure_) {
        throw std::runtime_error(*failure_);
    }
}

}  // namespace vantorel
