// ConnectionActor: sharing state - the "state" message, starting or changing sharing
// with the server's confirmation, capture-attempt telemetry and audio failure reports.

#include "core/connection/ConnectionActor.h"

#include "core/connection/Protocol.h"
#include "core/connection/Utf8.h"
#include "core/models/ErrorText.h"
#include "core/net/WebSocket.h"

namespace vantorel {

namespace asio = boost::asio;
namespace json = boost::json;

namespace {
const std::string controlName(protocol::controlChannel);
}

asio::awaitable<void> ConnectionActor::sendState(SocketPtr socket, std::optional<std::string> warning,
                                                 std::optional<json::object> quality) {
    stateSentAt_ = Clock::now();
    if (sharing_) {
        confirmedSharing_ = false;
    }
    json::object state{{"type", protocol::typeState},
                       {"sharing", sharing_},
                       {"systemAudio", systemAudio_},
                       {"microphone", microphone_}};
    if (quality) {
        state["quality"] = std::move(*quality);
    }
    if (warning) {
        state["error"] = *warning;
    }
    auto sending = sendObject(state, socket);
    co_await std::move(sending);
}

asio::awaitable<bool> ConnectionActor::sendStateOrDrop(SocketPtr control, std::optional<std::string> warning,
                                                       std::optional<json::object> quality) {
    bool failed = false;
    try {
        auto sending = sendState(control, std::move(warning), std::move(quality));
        co_await std::move(sending);
    } catch (...) {
        failed = true;
    }
    if (failed) {
        control->cancel();
    }
    co_return !failed;
}

asio::awaitable<AudioAvailability> ConnectionActor::setSharing(bool systemAudio, bool microphone,
                                                               std::string revision) {
    auto self = shared_from_this();
    SocketPtr control = registered(controlName);
    if (!connected_ || finished_ || ending_ || !control) {
        throw CoreError::disconnected();
    }
    if (!sharing_) {
        stopMedia();
    }
    audioRevision_ = revision;
    buffer_.audio.clear();
    const std::int64_t generation = mediaGeneration_;
    sharing_ = true;
    systemAudio_ = systemAudio;
    microphone_ = microphone;

    auto check = [&](bool cancelled) {
        if (!mediaLive(generation) || cancelled || revision != audioRevision_) {
            throw Cancelled();
        }
    };
    std::exception_ptr failure;
    try {
        auto announcing = sendState(control, std::nullopt, std::nullopt);
        co_await std::move(announcing);
        for (bool first = true;; first = false) {
            const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
            if (!mediaLive(generation) || taskCancelled(state)) {
                throw Cancelled();
            }
            if (!first && Clock::now() - stateSentAt_ > timings_.sharingConfirmTimeout) {
                throw CoreError::timeout();
            }
            if (confirmedSharing_) {
                break;
            }
            auto polling = sleep(timings_.sharingPoll);
            co_await std::move(polling);
        }
        if (revision != audioRevision_) {
            throw Cancelled();
        }
        auto openingVideo = ensureMedia(std::string(protocol::videoChannel), generation);
        co_await std::move(openingVideo);
        const asio::cancellation_state afterVideo = co_await asio::this_coro::cancellation_state;
        check(taskCancelled(afterVideo));
        if (systemAudio || microphone) {
            std::exception_ptr audioFailure;
            try {
                auto openingAudio = ensureMedia(std::string(protocol::audioChannel), generation);
                co_await std::move(openingAudio);
            } catch (...) {
                audioFailure = std::current_exception();
            }
            if (audioFailure) {
                const asio::cancellation_state afterAudio = co_await asio::this_coro::cancellation_state;
                const bool cancelled = taskCancelled(afterAudio);
                if (!mediaLive(generation) || cancelled || revision != audioRevision_) {
                    std::rethrow_exception(audioFailure);
                }
                auto reporting = audioFailed(std::nullopt,
                                             "Audio connection failed: " + errorDescription(audioFailure), std::nullopt);
                co_await std::move(reporting);
            }
        }
        const asio::cancellation_state done = co_await asio::this_coro::cancellation_state;
        check(taskCancelled(done));
        co_return AudioAvailability{systemAudio_, microphone_};
    } catch (...) {
        failure = std::current_exception();
    }
    if (isFatal(failure)) {
        finish(failure);
    } else if (generation == mediaGeneration_ && revision == audioRevision_) {
        stopMedia();
        if (SocketPtr socket = registered(controlName)) {
            socket->cancel();
        }
    }
    std::rethrow_exception(failure);
}

asio::awaitable<std::optional<std::int64_t>> ConnectionActor::beginCaptureAttempt() {
    auto self = shared_from_this();
    SocketPtr control = registered(controlName);
    if (!sharing_ || !connected_ || ending_ || finished_ || !control) {
        co_return std::nullopt;
    }
    const std::int64_t attempt = ++captureAttempt_;
    pendingCaptureAttempt_ = attempt;
    json::object quality;
    quality["attempt"] = attempt;
    auto sending = sendStateOrDrop(control, std::nullopt, std::move(quality));
    bool sent = false;
    sent = co_await std::move(sending);
    if (!sent) {
        co_return std::nullopt;
    }
    if (pendingCaptureAttempt_ == attempt) {
        co_return attempt;
    }
    co_return std::nullopt;
}

asio::awaitable<void> ConnectionActor::reportCapture(CaptureStartResult result, std::int64_t attempt) {
    auto self = shared_from_this();
    SocketPtr control = registered(controlName);
    if (pendingCaptureAttempt_ != attempt || !connected_ || ending_ || finished_ || !control) {
        co_return;
    }
    pendingCaptureAttempt_.reset();
    json::object quality;
    quality["attempt"] = attempt;
    quality["result"] = rawValue(result);
    auto sending = sendStateOrDrop(control, std::nullopt, std::move(quality));
    co_await std::move(sending);
}

asio::awaitable<void> ConnectionActor::audioFailed(std::optional<AudioSource> source, std::string message,
                                                   std::optional<std::string> revision) {
    auto self = shared_from_this();
    if ((revision && *revision != audioRevision_) || !sharing_) {
        co_return;
    }
    if (source == AudioSource::microphone) {
        if (!microphone_) {
            co_return;
        }
        microphone_ = false;
    } else if (source == AudioSource::system) {
        if (!systemAudio_) {
            co_return;
        }
        systemAudio_ = false;
    } else {
        if (!systemAudio_ && !microphone_) {
            co_return;
        }
        systemAudio_ = false;
        microphone_ = false;
    }
    std::erase_if(buffer_.audio, [&](const Bytes& packet) {
        return !source || (!packet.empty() && packet.front() == rawValue(*source));
    });
    emit(HostEvent::AudioStopped{source, message, audioRevision_});
    SocketPtr control = registered(controlName);
    if (control && connected_) {
        auto sending = sendStateOrDrop(control, utf8Prefix(message, protocol::maxStateErrorCharacters), std::nullopt);
        co_await std::move(sending);
    }
}

}  // namespace vantorel
