/*
 * Opens the server's default source and passes its audio on unconverted, while watching for
 * changes that end the recording's validity. start() asks for the default source's name, checks
 * that source, subscribes to server events and then opens the stream, all under the connection's
 * lock. From then on PulseAudio's thread delivers the buffers, and stream failures, moves and
 * server events all funnel into report(), which lets one message through. stop() silences
 * reporting first, then destroys the stream before the connection it refers to.
 */
#include "app/capture/sound/pulse/PulseMicrophoneSource.h"

#include "app/capture/CaptureError.h"
#include "app/capture/sound/pulse/PulseConnection.h"
#include "app/capture/sound/pulse/PulseRecordStream.h"

#include <pulse/introspect.h>
#include <pulse/subscribe.h>

#include <optional>

namespace vantorel {
namespace {

constexpr auto fragment = std::chrono::milliseconds(10);
constexpr const char* configurationChanged = "The microphone configuration changed.";
constexpr const char* noInput = "No microphone input is available.";

// Lives on openDefaultSource()'s stack while the reply is pending. await() cancels the operation
// on timeout, so a late reply cannot write to it. `answered` tells a real reply from an operation
// that merely ended.
struct ServerInfoQuery {
    PulseConnection* connection;
    bool answered = false;
    std::string defaultSource;
};

void onServerInfo(pa_context*, const pa_server_info* info, void* userdata) {
    auto* query = static_cast<ServerInfoQuery*>(userdata);
    if (info != nullptr) {
        query->answered = true;
        query->defaultSource = info->default_source_name != nullptr ? info->default_source_name : "";
    }
    query->connection->signal();
}

struct SourceInfoQuery {
    PulseConnection* connection;
    bool found = false;
    bool isMonitor = false;
    pa_sample_spec sampleSpec{};
};

void onSourceInfo(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    auto* query = static_cast<SourceInfoQuery*>(userdata);
    // The callback runs once for the entry with `eol` 0 and again with a positive `eol` at the end
    // of the list; an error gives a negative one. `found` therefore stays false unless a source
    // was really described.
    if (eol == 0 && info != nullptr) {
        query->found = true;
        // A monitor source carries what a sink plays and names that sink here; a real input has
        // PA_INVALID_INDEX. openDefaultSource() treats a monitor as no microphone at all.
        query->isMonitor = info->monitor_of_sink != PA_INVALID_INDEX;
        query->sampleSpec = info->sample_spec;
    }
    query->connection->signal();
}

std::string deviceError(PulseConnection& connection) {
    return "Could not read the microphone device (" + std::to_string(pa_context_errno(connection.context())) + ").";
}

}  // namespace

PulseMicrophoneSource::PulseMicrophoneSource(PulseSettings settings) : settings_(std::move(settings)) {}

PulseMicrophoneSource::~PulseMicrophoneSource() { stop(); }

MicrophoneSourceFactory PulseMicrophoneSource::factory(PulseSettings settings) {
    return [settings = std::move(settings)]() -> std::unique_ptr<MicrophoneSource> {
        return std::make_unique<PulseMicrophoneSource>(settings);
    };
}

void PulseMicrophoneSource::start(Callbacks callbacks) {
    callbacks_ = std::move(callbacks);
    try {
        connection_ = std::make_unique<PulseConnection>(settings_, "pulse-microphone");
        PulseConnection::Lock lock(*connection_);
        openDefaultSource();
    } catch (...) {
        // The Lock is local to the try block, so unwinding has already released it when stop()
        // locks again and joins the thread.
        stop();
        throw;
    }
}

void PulseMicrophoneSource::openDefaultSource() {
    PulseConnection& connection = *connection_;
    pa_context* context = connection.context();

    ServerInfoQuery server{&connection, false, {}};
    if (!connection.await(pa_context_get_server_info(context, onServerInfo, &server)) || !server.answered) {
        throw CaptureError(deviceError(connection));
    }
    if (server.defaultSource.empty()) throw CaptureError(noInput);

    SourceInfoQuery source{&connection, false, false, {}};
    if (!connection.await(
            pa_context_get_source_info_by_name(context, server.defaultSource.c_str(), onSourceInfo, &source))) {
        throw CaptureError(deviceError(connection));
    }
    if (!source.found || source.isMonitor || source.sampleSpec.rate == 0 || source.sampleSpec.channels == 0) {
        throw CaptureError(noInput);
    }

    pa_context_set_subscribe_callback(context, onEvent, this);
    const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SOURCE);
    if (!connection.await(pa_context_subscribe(context, mask, nullptr, nullptr))) {
        throw CaptureError(deviceError(connection));
    }

    PulseRecordStream::Callbacks streamCallbacks;
    streamCallbacks.data = [this](std::span<const std::byte> bytes, const pa_sample_spec& sampleSpec) {
        const std::optional<PcmFormat> format = pcmFormatOf(sampleSpec);
        if (!format || !callbacks_.buffer) return;
        // For 16-bit stereo a frame is 4 bytes, so 1764 bytes are 441 frames, which is 10 ms at
        // 44100 Hz.
        const auto frames = static_cast<std::uint32_t>(bytes.size() / format->bytesPerFrame());
        callbacks_.buffer(PcmBuffer{*format, bytes, frames});
    };
    streamCallbacks.failed = [this](const std::string& text) {
        // A source that vanished kills the stream while the server stays: the
        // configuration changed. A server that went away is reported as such.
        report(connection_->isReady() ? std::string(configurationChanged)
                                      : "The microphone stopped: PulseAudio " + text + ".");
    };
    streamCallbacks.moved = [this] { report(configurationChanged); };
    stream_ = std::make_unique<PulseRecordStream>(connection, "Microphone", server.defaultSource, nullptr, fragment,
                                                  "Could not record the microphone", std::move(streamCallbacks));
    sourceName_ = server.defaultSource;
    sourceIndex_ = stream_->deviceIndex();
    // This can be checked only once the stream's real format is known. In a format that
    // pcmFormatOf() cannot map, the data callback would discard every buffer without a word, so
    // the start fails instead.
    if (!pcmFormatOf(stream_->sampleSpec())) throw CaptureError(noInput);
}

void PulseMicrophoneSource::stop() {
    if (stopped_) return;
    stopped_ = true;
    if (connection_) {
        {
            PulseConnection::Lock lock(*connection_);
            // Set under the lock, so no callback is running at this moment and a later one sees
            // the flag. Tearing down the stream and connection is then not reported as a failure.
            closing_ = true;
            pa_context_set_subscribe_callback(connection_->context(), nullptr, nullptr);
            stream_.reset();
        }
        connection_.reset();  // joins PulseAudio's thread
    }
}

void PulseMicrophoneSource::report(const std::string& message) {
    // One cause can arrive by several routes: unplugging the source may bring a removal event, a
    // dead stream and a new default source. The exchange lets only the first through.
    if (closing_ || reported_.exchange(true)) return;
    if (callbacks_.failure) callbacks_.failure(message);
}

void PulseMicrophoneSource::onEvent(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index,
                                    void* userdata) {
    auto* self = static_cast<PulseMicrophoneSource*>(userdata);
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SOURCE && kind == PA_SUBSCRIPTION_EVENT_REMOVE &&
        index == self->sourceIndex_) {
        self->report(configurationChanged);
    } else if (facility == PA_SUBSCRIPTION_EVENT_SERVER && kind == PA_SUBSCRIPTION_EVENT_CHANGE) {
        // The default source may have changed: compare once the server answers.
        pa_operation* op = pa_context_get_server_info(
            context,
            [](pa_context*, const pa_server_info* info, void* userdata) {
                auto* self = static_cast<PulseMicrophoneSource*>(userdata);
                if (info == nullptr || self->closing_) return;
                const std::string current = info->default_source_name != nullptr ? info->default_source_name : "";
                if (current != self->sourceName_) self->report(configurationChanged);
            },
            self);
        // Waiting for the reply here would block the very thread that has to deliver it, so the
        // query is left to run on. Dropping this reference does not cancel it.
        if (op != nullptr) pa_operation_unref(op);
    }
}

}  // namespace vantorel
