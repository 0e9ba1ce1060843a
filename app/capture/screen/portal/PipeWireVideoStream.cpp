/*
 * Receives raw video from one PipeWire node and hands each frame to callbacks without copying the
 * pixels. start() sets up a thread loop, context, core, registry and stream, and from then on the
 * static handlers in State run on the loop's thread. The format stored by onParamChanged()
 * supplies the dimensions that onProcess() puts on each frame. State::teardown() takes everything
 * down again, both for a start() that failed halfway and for stop(). daemonAnswers() stands apart
 * from this and only probes the daemon's socket.
 */
#include "app/capture/screen/portal/PipeWireVideoStream.h"

#include "app/capture/screen/StreamError.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <pipewire/pipewire.h>
#include <spa/debug/types.h>
#include <spa/param/video/format-utils.h>
#include <spa/param/video/type-info.h>
#pragma GCC diagnostic pop

namespace vantorel {

// The handles are listed in the order start() creates them. A null one was not created or is
// already gone, which lets teardown() run at any stage and more than once.
struct PipeWireVideoStream::State {
    Events events;
    std::uint32_t node = 0;
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_registry* registry = nullptr;
    pw_stream* stream = nullptr;
    spa_hook coreListener{};
    spa_hook registryListener{};
    spa_hook streamListener{};
    spa_video_info_raw format{};

    // Errors on other ids concern single objects; only those on the core itself are reported as a
    // failed connection.
    static void onCoreError(void* data, std::uint32_t id, int, int, const char* message) {
        auto* self = static_cast<State*>(data);
        if (id == PW_ID_CORE && self->events.connectionError) self->events.connectionError(message ? message : "");
    }

    // The registry announces the removal of any global object, so the id is compared with the node
    // being captured.
    static void onGlobalRemove(void* data, std::uint32_t id) {
        auto* self = static_cast<State*>(data);
        if (id == self->node && self->events.nodeRemoved) self->events.nodeRemoved();
    }

    static void onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error) {
        auto* self = static_cast<State*>(data);
        PipeWireState mapped = PipeWireState::unconnected;
        switch (state) {
        case PW_STREAM_STATE_ERROR:
            mapped = PipeWireState::error;
            break;
        case PW_STREAM_STATE_UNCONNECTED:
            mapped = PipeWireState::unconnected;
            break;
        case PW_STREAM_STATE_CONNECTING:
            mapped = PipeWireState::connecting;
            break;
        case PW_STREAM_STATE_PAUSED:
            mapped = PipeWireState::paused;
            break;
        case PW_STREAM_STATE_STREAMING:
            mapped = PipeWireState::streaming;
            break;
        }
        if (self->events.state) self->events.state(mapped, error ? error : "");
    }

    static void onParamChanged(void* data, std::uint32_t id, const spa_pod* param) {
        auto* self = static_cast<State*>(data);
        // A null param means that the format was cleared. The stored format then stays as it was
        // until a new one arrives.
        if (!param || id != SPA_PARAM_Format) return;
        std::uint32_t mediaType = 0;
        std::uint32_t mediaSubtype = 0;
        if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_video ||
            mediaSubtype != SPA_MEDIA_SUBTYPE_raw)
            return;
        if (spa_format_video_raw_parse(param, &self->format) < 0) return;
        // Reported before the buffers are agreed on, so the receiver knows the size before frames
        // in this format reach it.
        if (self->events.format)
            self->events.format(static_cast<int>(self->format.size.width), static_cast<int>(self->format.size.height));
        std::uint8_t buffer[256];
        spa_pod_builder builder{};
        spa_pod_builder_init(&builder, buffer, sizeof buffer);
        spa_pod_frame object{};
        spa_pod_builder_push_object(&builder, &object, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers);
        spa_pod_builder_prop(&builder, SPA_PARAM_BUFFERS_dataType, 0);
        // A bit mask of accepted memory types: with MemPtr as 1 and MemFd as 2 it is 4 | 2 = 6.
        // DMA-BUF is left out, because onProcess() passes on a plain pointer to the pixels.
        spa_pod_builder_int(&builder, (1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr));
        const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &object))};
        pw_stream_update_params(self->stream, params, 1);
    }

    // Each buffer taken from the stream is queued back, even when it holds nothing usable;
    // otherwise the producer would run out of buffers. The view points into that buffer, so it
    // expires when the frame callback returns.
    static void onProcess(void* data) {
        auto* self = static_cast<State*>(data);
        pw_buffer* buffer = pw_stream_dequeue_buffer(self->stream);
        if (!buffer) return;
        spa_buffer* b = buffer->buffer;
        if (b->n_datas > 0 && b->datas[0].data && b->datas[0].chunk) {
            const spa_data& d = b->datas[0];
            VideoFrameView view;
            // Wraps the producer's offset into the mapped area: with a maxsize of 8294400, an
            // offset of 8294464 becomes 64. The 1 avoids a division by zero when maxsize is 0.
            const std::uint32_t offset = d.chunk->offset % (d.maxsize ? d.maxsize : 1);
            view.data = static_cast<const std::uint8_t*>(d.data) + offset;
            view.width = static_cast<int>(self->format.size.width);
            view.height = static_cast<int>(self->format.size.height);
            view.stride = d.chunk->stride;
            view.size = d.chunk->size;
            // Limits the size to what follows the offset: with a maxsize of 8294400 and an offset
            // of 4096, at most 8290304 bytes remain. The result can be less than stride times
            // height.
            if (view.size > d.maxsize - offset) view.size = d.maxsize - offset;
            view.corrupted = (d.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) != 0;
            if (self->events.frame) self->events.frame(view);
        }
        pw_stream_queue_buffer(self->stream, buffer);
    }

    // The listener keeps a pointer to this table, so it is static and outlives the stream.
    // Callbacks left null are skipped. The two tables below follow the same pattern.
    static const pw_core_events& coreEvents() {
        static const pw_core_events events = [] {
            pw_core_events e{};
            e.version = PW_VERSION_CORE_EVENTS;
            e.error = &State::onCoreError;
            return e;
        }();
        return events;
    }
    static const pw_registry_events& registryEvents() {
        static const pw_registry_events events = [] {
            pw_registry_events e{};
            e.version = PW_VERSION_REGISTRY_EVENTS;
            e.global_remove = &State::onGlobalRemove;
            return e;
        }();
        return events;
    }
    static const pw_stream_events& streamEvents() {
        static const pw_stream_events events = [] {
            pw_stream_events e{};
            e.version = PW_VERSION_STREAM_EVENTS;
            e.state_changed = &State::onStateChanged;
            e.param_changed = &State::onParamChanged;
            e.process = &State::onProcess;
            return e;
        }();
        return events;
    }

    // Must not run on the loop's own thread, since it joins that thread. The lock keeps handlers
    // from running while their objects are destroyed.
    void teardown() {
        if (loop) pw_thread_loop_lock(loop);
        if (stream) {
            // With the hook removed first, destroying the stream does not send a last state change
            // to the caller's events.
            spa_hook_remove(&streamListener);
            pw_stream_destroy(stream);
            stream = nullptr;
        }
        if (registry) {
            spa_hook_remove(&registryListener);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
            registry = nullptr;
        }
        if (core) {
            spa_hook_remove(&coreListener);
            pw_core_disconnect(core);
            core = nullptr;
        }
        if (loop) {
            // Released before the stop, which waits for the loop's thread to finish; that thread
            // may need the lock to get there.
            pw_thread_loop_unlock(loop);
            pw_thread_loop_stop(loop);
        }
        // The context uses the loop, so it is destroyed once the thread has stopped but before the
        // loop itself.
        if (context) pw_context_destroy(context);
        context = nullptr;
        if (loop) pw_thread_loop_destroy(loop);
        loop = nullptr;
    }
};

namespace {

// The formats asked for: raw video in B,G,R,X or B,G,R,A of any size and rate. Built with the
// builder's functions (the SPA_POD_* macros use C99 compound literals).
const spa_pod* formatParam(std::uint8_t* buffer, std::size_t size) {
    // The finished pod lies inside the caller's buffer, so that buffer must outlive the use of the
    // returned pointer.
    spa_pod_builder b{};
    spa_pod_builder_init(&b, buffer, static_cast<std::uint32_t>(size));
    spa_pod_frame object{};
    spa_pod_frame choice{};
    spa_pod_builder_push_object(&b, &object, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    spa_pod_builder_prop(&b, SPA_FORMAT_mediaType, 0);
    spa_pod_builder_id(&b, SPA_MEDIA_TYPE_video);
    spa_pod_builder_prop(&b, SPA_FORMAT_mediaSubtype, 0);
    spa_pod_builder_id(&b, SPA_MEDIA_SUBTYPE_raw);
    spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_format, 0);
    spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Enum, 0);
    spa_pod_builder_id(&b, SPA_VIDEO_FORMAT_BGRx);  // the default, then the alternatives
    spa_pod_builder_id(&b, SPA_VIDEO_FORMAT_BGRx);
    spa_pod_builder_id(&b, SPA_VIDEO_FORMAT_BGRA);
    spa_pod_builder_pop(&b, &choice);
    spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_size, 0);
    // A range lists its default, minimum and maximum: 1920x1080 is preferred, and sizes from 1x1
    // to 16384x16384 are accepted. The rate below works the same way, and its minimum of 0/1
    // admits sources without a fixed rate.
    spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Range, 0);
    spa_pod_builder_rectangle(&b, 1920, 1080);
    spa_pod_builder_rectangle(&b, 1, 1);
    spa_pod_builder_rectangle(&b, 16384, 16384);
    spa_pod_builder_pop(&b, &choice);
    spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_framerate, 0);
    spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Range, 0);
    spa_pod_builder_fraction(&b, 30, 1);
    spa_pod_builder_fraction(&b, 0, 1);
    spa_pod_builder_fraction(&b, 1000, 1);
    spa_pod_builder_pop(&b, &choice);
    return static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &object));
}

void initialise() {
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

}  // namespace

PipeWireVideoStream::PipeWireVideoStream() : state_(std::make_unique<State>()) {}

PipeWireVideoStream::~PipeWireVideoStream() { stop(); }

std::error_code PipeWireVideoStream::start(int fd, std::uint32_t node, Events events) {
    initialise();
    State& s = *state_;
    s.events = std::move(events);
    s.node = node;
    // Call this with the loop unlocked: teardown() joins the loop's thread, which could not finish
    // while the lock is held here.
    auto unavailable = [&] {
        s.teardown();
        return make_error_code(StreamError::pipewireUnavailable);
    };
    s.loop = pw_thread_loop_new(threadName, nullptr);
    // Until pw_context_connect_fd() is reached the descriptor still belongs to this function, so
    // the two early exits close it themselves.
    if (!s.loop) {
        ::close(fd);
        return unavailable();
    }
    s.context = pw_context_new(pw_thread_loop_get_loop(s.loop), nullptr, 0);
    if (!s.context || pw_thread_loop_start(s.loop) < 0) {
        ::close(fd);
        return unavailable();
    }
    // The loop's thread is already running. Holding the lock until the stream is connected keeps
    // it from dispatching events while listeners are still being added.
    pw_thread_loop_lock(s.loop);
    s.core = pw_context_connect_fd(s.context, fd, nullptr, 0);  // takes the descriptor, also on failure
    if (!s.core) {
        pw_thread_loop_unlock(s.loop);
        return unavailable();
    }
    // These two are macros over a GNU statement expression.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
    pw_core_add_listener(s.core, &s.coreListener, &State::coreEvents(), &s);
    s.registry = pw_core_get_registry(s.core, PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener(s.registry, &s.registryListener, &State::registryEvents(), &s);
#pragma GCC diagnostic pop

    s.stream = pw_stream_new(s.core, "vantorel screen",
                             pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                               PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    if (!s.stream) {
        pw_thread_loop_unlock(s.loop);
        return unavailable();
    }
    pw_stream_add_listener(s.stream, &s.streamListener, &State::streamEvents(), &s);

    std::uint8_t buffer[1024];
    const spa_pod* params[1] = {formatParam(buffer, sizeof buffer)};
    // MAP_BUFFERS makes PipeWire map MemFd buffers, which gives onProcess() its data pointer. A
    // result of 0 or more only means that connecting has begun; later failures arrive through the
    // state event.
    const int connected = pw_stream_connect(
        s.stream, PW_DIRECTION_INPUT, node,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
    pw_thread_loop_unlock(s.loop);
    if (connected < 0) return unavailable();
    return {};
}

void PipeWireVideoStream::stop() { state_->teardown(); }

// Uses nothing from State, so it works without a started stream. The test connection is closed at
// once and no data is sent.
bool PipeWireVideoStream::daemonAnswers() {
    // The daemon's socket as libpipewire finds it: $PIPEWIRE_REMOTE (a name) in
    // $PIPEWIRE_RUNTIME_DIR, else $XDG_RUNTIME_DIR, default "pipewire-0".
    const char* remote = std::getenv("PIPEWIRE_REMOTE");
    std::string name = remote && *remote ? remote : "pipewire-0";
    std::string path = name;
    // An absolute name is used as it is. Otherwise pipewire-0 with a runtime directory of
    // /run/user/1000 gives /run/user/1000/pipewire-0.
    if (name.front() != '/') {
        const char* dir = std::getenv("PIPEWIRE_RUNTIME_DIR");
        if (!dir || !*dir) dir = std::getenv("XDG_RUNTIME_DIR");
        if (!dir || !*dir) return false;
        path = std::string(dir) + "/" + name;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must fit with its terminating zero, which the copy below includes; a longer one
    // counts as no answer.
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool answers = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return answers;
}

}  // namespace vantorel
