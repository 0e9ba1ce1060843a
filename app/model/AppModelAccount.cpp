// AppModel: who is signed in. Loads the account for the stored device token or after a browser
// sign-in, signs out, and reacts when the server refuses the token. accountRevision guards
// against a sign-out or a refusal that happens while a load is suspended in the login or the
// lookup; checkingAccount keeps loads from overlapping.

#include "app/model/AppModel.h"

#include "app/signin/BrowserOpener.h"
#include "core/models/ErrorText.h"
#include "core/models/Uuid.h"

#include <boost/asio/this_coro.hpp>

namespace vantorel {

namespace asio = boost::asio;

namespace {
constexpr const char* signInText = "Sign in to start a session.";
}

asio::awaitable<void> AppModel::loadAccount(bool usingBrowser) {
    auto self = shared_from_this();
    if (checkingAccount()) {
        co_return;
    }
    checkingAccount_.set(true);
    signingIn_.set(usingBrowser);
    accountMessage_.set(usingBrowser ? "Finish signing in in your browser." : "Checking account\u2026");
    retryAccount_.set(!usingBrowser);
    const std::string revision = accountRevision_;

    std::exception_ptr failure;
    if (usingBrowser) {
        std::string token;
        try {
            Weak weak = weak_from_this();
            Services::UrlUpdate update = [weak](const std::optional<std::string>& url) {
                if (auto model = weak.lock()) {
                    model->browserURL_.set(url);
                }
            };
            token = co_await login_(server_, std::move(update));
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) {
            const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
            if (taskCancelled(state)) {
                failure = std::make_exception_ptr(Cancelled{});
            }
        }
        if (!failure && accountRevision_ != revision) {
            endAccountLoad();  // overtaken by clearAccount: the token is neither stored nor used
            co_return;
        }
        if (!failure) {
            try {
                writeToken_(server_, token);
            } catch (...) {
                failure = std::current_exception();
            }
        }
        if (!failure) {
            deviceToken_ = token;
            retryAccount_.set(true);
        }
    } else {
        std::optional<std::string> stored;
        try {
            stored = readToken_(server_);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) {
            deviceToken_ = stored;
            if (!stored) {
                account_.set(std::nullopt);
                accountMessage_.set(signInText);
                retryAccount_.set(false);
                endAccountLoad();
                co_return;
            }
        }
    }

    if (!failure) {
        std::optional<DesktopAccount> found;
        try {
            found = co_await lookup_(server_, *deviceToken_);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) {
            if (accountRevision_ == revision) {
                if (found) {
                    account_.set(std::move(found));
                    retryAccount_.set(false);
                    accountMessage_.set("");
                } else {
                    clearAccount(true);
                }
            }
            endAccountLoad();
            co_return;
        }
    }

    const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    if (accountRevision_ == revision) {
        // retryAccount stays as the path left it: true once a stored or new token was in play.
        account_.set(std::nullopt);
        // A cancellation is never shown: the load was given up, so the host is asked to sign in.
        const bool cancelled = taskCancelled(state) || isCancellation(failure);
        accountMessage_.set(cancelled ? signInText : errorDescription(failure));
    }
    endAccountLoad();
}

void AppModel::endAccountLoad() {
    checkingAccount_.set(false);
    signingIn_.set(false);
    browserURL_.set(std::nullopt);
}

void AppModel::clearAccount(bool expired) {
    accountRevision_ = newUuid();
    deviceToken_.reset();
    account_.set(std::nullopt);
    try {
        writeToken_(server_, std::nullopt);
    } catch (...) {
        pendingTokenRemoval_ = true;
        retryAccount_.set(true);
        accountMessage_.set(errorDescription(std::current_exception()));
        return;
    }
    pendingTokenRemoval_ = false;
    retryAccount_.set(false);
    accountMessage_.set(expired ? "Sign-in expired. Sign in again." : signInText);
}

void AppModel::reopenBrowser() {
    if (!browserURL()) {
        return;
    }
    bool opened = false;
    try {
        opened = browser_ && browser_->open(*browserURL());
    } catch (...) {
        opened = false;
    }
    if (!opened) {
        accountMessage_.set("Could not open your browser. Try again.");
    }
}

asio::awaitable<void> AppModel::refresh() {
    auto self = shared_from_this();
    if (pendingTokenRemoval_) {
        clearAccount(false);
        co_return;
    }
    co_await loadAccount(false);
}

}  // namespace vantorel
