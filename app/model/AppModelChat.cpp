// AppModel: sending the host's chat draft. One message is in flight at a time: the draft is
// cleared when the send call returns (only if it is still the text sent), the message counts as
// delivered on the server's acknowledgement, which may arrive before the send call returns, and
// the text comes back into an empty draft when sending fails. The server echoes the host's own
// messages, so they enter the transcript as received messages.

#include "app/model/AppModel.h"

#include "core/connection/HostConnection.h"
#include "core/crypto/Utf8.h"
#include "core/models/ErrorText.h"

#include <boost/asio/this_coro.hpp>

namespace vantorel {

namespace asio = boost::asio;

namespace {
constexpr std::size_t earlyAcknowledgmentLimit = 32;
}

void AppModel::setDraft(std::string draft) { draft_.set(std::move(draft)); }

void AppModel::send() {
    if (!connection() || !connected() || sending()) {
        return;
    }
    if (isBlank(draft())) {
        return;
    }
    const std::string text = draft();  // exactly as typed
    sending_.set(true);
    pendingDraft_ = text;
    pendingMessageID_.reset();
    earlyAcknowledgments_.clear();
    sendFailed_ = false;
    spawnLoose(sendDraft(weak_from_this(), session_, connection(), text));
}

asio::awaitable<void> AppModel::sendDraft(Weak weak, SessionRef session, HostPtr host, std::string text) {
    co_await asio::this_coro::throw_if_cancelled(false);
    std::string id;
    std::exception_ptr failure;
    try {
        id = co_await host->sendMessage(text, MessageKind::text);
    } catch (...) {
        failure = std::current_exception();
    }
    auto self = weak.lock();
    if (!self) {
        co_return;
    }
    if (failure) {
        if (self->isCurrent(session)) {
            self->restorePendingDraft();
            self->error_.set(errorDescription(failure));
        }
        co_return;
    }
    if (!self->isCurrent(session) || self->sendFailed_) {
        co_return;
    }
    if (self->draft() == text) {
        self->draft_.set("");  // an edited draft is left alone
    }
    self->pendingMessageID_ = id;
    if (self->earlyAcknowledgments_.contains(id)) {
        self->acknowledge(id);
    }
    self->earlyAcknowledgments_.clear();
}

void AppModel::acknowledge(const std::string& id) {
    if (!sending()) {
        return;
    }
    if (pendingMessageID_) {
        if (*pendingMessageID_ != id) {
            return;
        }
        sending_.set(false);
        pendingDraft_.reset();
        pendingMessageID_.reset();
        return;
    }
    // The send call has not returned yet: keep the id until it tells which message it was.
    if (earlyAcknowledgments_.size() >= earlyAcknowledgmentLimit) {
        return;
    }
    earlyAcknowledgments_.insert(id);
}

void AppModel::restorePendingDraft() {
    if (pendingDraft_ && draft().empty()) {
        draft_.set(*pendingDraft_);
    }
    pendingDraft_.reset();
    pendingMessageID_.reset();
    earlyAcknowledgments_.clear();
    sending_.set(false);
}

}  // namespace vantorel
