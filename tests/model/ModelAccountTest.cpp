// Sign-in and account state against the loopback server: launch refresh with the stored token,
// browser sign-in through the real loopback callback and code exchange, sign-out, and the
// failures of the server and of the token files.

#include "tests/model/ModelFixture.h"

#include "core/async/TaskHandle.h"

#include <sys/stat.h>

namespace vantorel::test {
namespace {

using AccountTest = ModelFixture;

// The text expected whenever the model ends without a token and without an error to show: nothing
// stored, signed out, or a sign-in given up.
constexpr const char* signInText = "Sign in to start a session.";

// Makes the token directory unusable: it exists with permissions for others, which the token
// store refuses. Returns the text the store fails with.
std::string spoilTokenDirectory(const DeviceTokenFiles& tokens, const std::string& server) {
    // The mode is set by a separate chmod because creating the directory does nothing when it
    // already exists, and would otherwise leave its permissions to the umask.
    std::filesystem::create_directories(tokens.directory());
    ::chmod(tokens.directory().c_str(), 0755);
    try {
        // Writing no token is enough to make the store look at its directory, and it puts no token
        // in the file should the call succeed.
        tokens.write(server, std::nullopt);
    } catch (const std::exception& e) {
        return e.what();
    }
    // An empty text means the store accepted the directory. Callers assert that the text is not
    // empty, since their later checks would otherwise prove nothing.
    return "";
}

TEST_F(AccountTest, LaunchRefreshEndsInTheStateTheStoredTokenAndTheServerDecide) {
    ScriptedReply refused;
    refused.status = 401;
    ScriptedReply broken;
    broken.status = 500;
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        ScriptedReply reply;
        std::optional<std::string> email;
        bool retry;
        std::string message;
        std::optional<std::string> tokenAfter;  // in the model and in the file
        // Requests for the account made by this case's refresh alone; without a stored token there
        // must be none.
        std::size_t lookups;
    };
    // The two failures differ in what happens to the token: a 401 erases it from the model and the
    // file and offers no retry, while a 500 keeps both and offers one.
    const std::vector<Case> cases = {
        {"signed out", std::nullopt, accountOf("host@example.org"), std::nullopt, false, signInText, std::nullopt, 0},
        {"signed in", "DEVICE-1", accountOf("host@example.org"), "host@example.org", false, "", "DEVICE-1", 1},
        {"token refused", "DEVICE-1", refused, std::nullopt, false, "Sign-in expired. Sign in again.", std::nullopt, 1},
        {"load failed", "DEVICE-1", broken, std::nullopt, true, "Server request failed (HTTP 500).", "DEVICE-1", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        remake(services());
        tokens->write(session->url(), c.stored);
        setAccountReply(c.reply);
        // The server's log also holds the requests of earlier cases, so only the difference to
        // this count is compared.
        const std::size_t before = requestsFor("/api/account/me");
        EXPECT_EQ(model->accountMessage(), "") << "nothing is loaded at construction";

        ASSERT_TRUE(await(model->refresh()));
        EXPECT_EQ(model->account() ? std::optional(model->account()->email) : std::nullopt, c.email);
        EXPECT_EQ(model->retryAccount(), c.retry);
        EXPECT_EQ(model->accountMessage(), c.message);
        EXPECT_EQ(model->deviceToken(), c.tokenAfter);
        EXPECT_EQ(tokens->read(session->url()), c.tokenAfter);
        EXPECT_FALSE(model->checkingAccount());
        EXPECT_FALSE(model->signingIn());
        EXPECT_FALSE(model->browserURL());
        EXPECT_EQ(model->showsWelcome(), !c.email);
        EXPECT_EQ(requestsFor("/api/account/me") - before, c.lookups);
        EXPECT_TRUE(browser->urls().empty()) << "a refresh never opens the browser";
    }
    // The last request is that of the "load failed" case, which shows that the stored token is
    // what the refresh sends.
    const auto requests = session->server().requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().header("authorization"), "Bearer DEVICE-1");
}

TEST_F(AccountTest, WhileCheckingASecondLoadReturnsAtOnceAndRetryAfterAFailureNeedsNoBrowser) {
    tokens->write(session->url(), "DEVICE-1");
    ScriptedReply slowFailure;
    slowFailure.status = 503;
    // The delay keeps the first load waiting for its reply long enough for the second one to start
    // and return.
    slowFailure.delay = 300ms;
    setAccountReply(slowFailure);

    const TaskHandle first = TaskHandle::spawn(mainExecutor(), model->loadAccount(false));
    ASSERT_TRUE(runUntil([&] { return model->checkingAccount(); }));
    EXPECT_EQ(model->accountMessage(), "Checking account\u2026");
    EXPECT_TRUE(model->retryAccount());
    EXPECT_FALSE(model->signingIn());
    // This load asks for a browser sign-in, so if it were not turned away it would show as
    // `signingIn` or as an opened page.
    const TaskHandle second = TaskHandle::spawn(mainExecutor(), model->loadAccount(true));
    ASSERT_TRUE(runUntil([&] { return second.done(); }));
    EXPECT_FALSE(first.done());
    EXPECT_FALSE(model->signingIn()) << "the second load changed nothing";
    ASSERT_TRUE(runUntil([&] { return first.done(); }));
    // One request for two loads: the second returned without asking the server.
    EXPECT_EQ(requestsFor("/api/account/me"), 1u);
    EXPECT_EQ(model->accountMessage(), "Server request failed (HTTP 503).");
    EXPECT_TRUE(model->retryAccount());
    EXPECT_EQ(model->deviceToken(), "DEVICE-1");

    // The panel's retry button runs the refresh: the stored token again, no browser.
    setAccountReply(accountOf("host@example.org"));
    ASSERT_TRUE(await(model->refresh()));
    ASSERT_TRUE(model->account());
    EXPECT_EQ(model->account()->email, "host@example.org");
    EXPECT_FALSE(model->retryAccount());
    EXPECT_EQ(model->accountMessage(), "");
    EXPECT_TRUE(browser->urls().empty());
}

TEST_F(AccountTest, BrowserSignInStoresTheExchangedTokenAndLoadsItsAccount) {
    browser->followsLinks = false;  // the host takes a while in the browser
    const TaskHandle signingIn = TaskHandle::spawn(mainExecutor(), model->loadAccount(true));
    // The page's address appears once the sign-in waits for the browser, so the checks below see
    // the state in the middle of it.
    ASSERT_TRUE(runUntil([&] { return model->browserURL().has_value(); }));
    ASSERT_EQ(browser->urls().size(), 1u);
    EXPECT_EQ(model->browserURL(), browser->urls()[0]);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // what follows `challenge=` is left open.
    EXPECT_EQ(browser->urls()[0].rfind(session->url() + "/account?challenge=", 0), 0u) << browser->urls()[0];
    EXPECT_TRUE(model->signingIn());
    EXPECT_TRUE(model->checkingAccount());
    EXPECT_FALSE(model->retryAccount());
    EXPECT_EQ(model->accountMessage(), "Finish signing in in your browser.");

    act([&] { model->reopenBrowser(); });  // the welcome button while signing in
    // Reopening shows the same address a second time. A new one would carry another challenge than
    // the sign-in that is still waiting.
    EXPECT_EQ(browser->urls(), (std::vector<std::string>{browser->urls()[0], browser->urls()[0]}));

    browser->comeBack("CODE-7");
    ASSERT_TRUE(runUntil([&] { return signingIn.done(); }));
    ASSERT_TRUE(model->account()) << model->accountMessage();
    EXPECT_EQ(model->account()->email, "host@example.org");
    EXPECT_EQ(model->deviceToken(), "DEVICE-NEW");
    EXPECT_EQ(tokens->read(session->url()), "DEVICE-NEW");
    EXPECT_FALSE(model->signingIn());
    EXPECT_FALSE(model->checkingAccount());
    EXPECT_FALSE(model->browserURL());
    EXPECT_FALSE(model->retryAccount());
    EXPECT_EQ(model->accountMessage(), "");

    // The sign-in asks for the account to name it on the browser's page; the
    // model then loads the account of the stored token.
    const auto requests = session->server().requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].target, "/api/account/device/token");
    EXPECT_NE(requests[0].body.find("\"CODE-7\""), std::string::npos);
    for (const std::size_t i : {1u, 2u}) {
        EXPECT_EQ(requests[i].target, "/api/account/me");
        EXPECT_EQ(requests[i].header("authorization"), "Bearer DEVICE-NEW");
    }
}

// The exchange succeeds and only storing its token fails, so the new token must not stay in the
// model either. The browser keeps its default behaviour here, so the sign-in finishes without a
// call to `comeBack`.
TEST_F(AccountTest, ATokenThatCannotBeStoredLeavesNoAccountAndShowsWhy) {
    const std::string failure = spoilTokenDirectory(*tokens, session->url());
    ASSERT_FALSE(failure.empty());
    ASSERT_TRUE(await(model->loadAccount(true)));
    EXPECT_FALSE(model->account());
    EXPECT_EQ(model->accountMessage(), failure);
    EXPECT_FALSE(model->deviceToken());
    // No retry is offered, because a retry repeats the load with a stored token and there is none.
    EXPECT_FALSE(model->retryAccount());
    EXPECT_EQ(requestsFor("/api/account/me"), 1u) << "only the sign-in's own, for the browser's page";
}

TEST_F(AccountTest, SignOutDuringABrowserSignInDropsItsLateToken) {
    browser->followsLinks = false;
    const TaskHandle signingIn = TaskHandle::spawn(mainExecutor(), model->loadAccount(true));
    ASSERT_TRUE(runUntil([&] { return model->browserURL().has_value(); }));
    // Signing out does not stop the waiting sign-in task. It goes on to exchange its code, and its
    // result has to be dropped when it arrives.
    act([&] { model->clearAccount(false); });
    EXPECT_EQ(model->accountMessage(), signInText);

    browser->comeBack();
    ASSERT_TRUE(runUntil([&] { return signingIn.done(); }));
    EXPECT_EQ(requestsFor("/api/account/device/token"), 1u) << "the code was exchanged";
    EXPECT_FALSE(tokens->read(session->url())) << "but the token was neither stored";
    EXPECT_FALSE(model->deviceToken()) << "nor used";
    EXPECT_EQ(requestsFor("/api/account/me"), 1u) << "only the sign-in's own, for the browser's page";
    EXPECT_FALSE(model->account());
    // The late end of the sign-in must not overwrite the text that signing out had set.
    EXPECT_EQ(model->accountMessage(), signInText);
    EXPECT_FALSE(model->checkingAccount());
    EXPECT_FALSE(model->signingIn());
    EXPECT_FALSE(model->browserURL());
}

TEST_F(AccountTest, AGivenUpSignInAsksToSignInAndAReopenThatIsRefusedSaysSo) {
    act([&] { model->reopenBrowser(); });  // no page yet: nothing happens
    EXPECT_TRUE(browser->urls().empty());
    EXPECT_EQ(model->accountMessage(), "");

    browser->followsLinks = false;
    const TaskHandle signingIn = TaskHandle::spawn(mainExecutor(), model->loadAccount(true));
    ASSERT_TRUE(runUntil([&] { return model->browserURL().has_value(); }));
    // Refused only from here on: the first opening had to succeed for there to be a page to
    // reopen.
    browser->accepts = false;
    act([&] { model->reopenBrowser(); });
    EXPECT_EQ(model->accountMessage(), "Could not open your browser. Try again.");

    // Unlike a sign-out, this cancels the task itself while it waits for the browser, so no code
    // is ever exchanged. The sign-in text also replaces the message about the browser.
    act([&] { signingIn.cancel(); });
    ASSERT_TRUE(runUntil([&] { return signingIn.done(); }));
    EXPECT_EQ(model->accountMessage(), signInText);
    EXPECT_FALSE(model->account());
    EXPECT_FALSE(model->checkingAccount());
    EXPECT_FALSE(model->browserURL());
    EXPECT_EQ(requestsFor("/api/account/device/token"), 0u);
}

// Signing out takes effect in the model at once even if the token's file cannot be changed. The
// removal then stays pending, and the next refresh has to finish it before it may read the file,
// or the host would be signed in again.
TEST_F(AccountTest, ARemovalThatFailsIsRetriedByTheNextRefresh) {
    // Signing in comes before the directory is spoiled, as it stores the token whose removal is to
    // fail.
    signIn();
    const std::string failure = spoilTokenDirectory(*tokens, session->url());
    ASSERT_FALSE(failure.empty());
    act([&] { model->clearAccount(false); });
    EXPECT_FALSE(model->account());
    EXPECT_FALSE(model->deviceToken());
    EXPECT_TRUE(model->pendingTokenRemoval());
    EXPECT_TRUE(model->retryAccount());
    EXPECT_EQ(model->accountMessage(), failure);

    ::chmod(tokens->directory().c_str(), 0700);
    // Counted after the sign-in, which makes lookups of its own, so the comparison below covers
    // the refresh alone.
    const std::size_t lookups = requestsFor("/api/account/me");
    ASSERT_TRUE(await(model->refresh()));
    EXPECT_FALSE(model->pendingTokenRemoval());
    EXPECT_FALSE(tokens->read(session->url()));
    EXPECT_FALSE(model->retryAccount());
    EXPECT_EQ(model->accountMessage(), signInText);
    EXPECT_EQ(requestsFor("/api/account/me"), lookups) << "the stored token was not used again";
}

TEST_F(AccountTest, ObserversHearTheAccountFieldsOfALoad) {
    tokens->write(session->url(), "DEVICE-1");
    // The callback holds these two by reference. They are declared before the subscription and so
    // are destroyed after it.
    ModelChanges heard;
    int notifications = 0;
    auto subscription = model->observe([&](const ModelChanges& changes) {
        ++notifications;
        // Fields outside this list may change unnoticed. `status` is in it only to show that
        // loading an account leaves it alone.
        for (auto field : {ModelField::account, ModelField::checkingAccount, ModelField::accountMessage,
                           ModelField::retryAccount, ModelField::status}) {
            if (changes.contains(field)) {
                heard.insert(field);
            }
        }
    });
    ASSERT_TRUE(await(model->refresh()));
    // Gives notifications still queued when the refresh returns time to arrive before they are
    // counted.
    runFor(20ms);
    EXPECT_GE(notifications, 2) << "one when the load began, one when it ended";
    EXPECT_TRUE(heard.contains(ModelField::account));
    EXPECT_TRUE(heard.contains(ModelField::checkingAccount));
    EXPECT_TRUE(heard.contains(ModelField::accountMessage));
    // It is true while a refresh is checking and false after a success, so it is heard although no
    // failure occurred.
    EXPECT_TRUE(heard.contains(ModelField::retryAccount));
    EXPECT_FALSE(heard.contains(ModelField::status));
}

}  // namespace
}  // namespace vantorel::test
