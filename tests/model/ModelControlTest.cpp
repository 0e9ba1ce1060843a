// The model and remote control, against the scriptable session server with the fake injector:
// a model with an injector declares the extension; the helper's request shows the prompt, and
// the helper's input reaches the injector (on the shared display) only between the person's
// Allow and the end of control, whichever way it ends: Deny, Stop, the hot key, the server's
// controlEnd, a reconnection of the control channel, the end of sharing, the end of the
// session; a helper who leaves while the prompt waits takes it away. The host's "state" carries the grant, and a new
// request after an end asks again.
#include "app/capture/screen/StreamError.h"
#include "app/control/FakeInputInjector.h"
#include "tests/model/ModelFixture.h"

#include <boost/json/serialize.hpp>

namespace vantorel::test {
namespace {

using RemoteControl = AppModel::RemoteControl;

class ControlModelTest : public ModelFixture {
protected:
    void withInjector() {
        auto changed = services();
        changed.inputInjector = injector;
        remake(std::move(changed));
    }
    void sendFromServer(const std::string& text) { latestControl()->sendText(text); }

    // The helper asks; the model shows the prompt. The server relays a request only from a helper
    // who is there, so the helper joins first: a snapshot still on its way that says no helper is
    // connected would otherwise take the prompt (or the grant) away again.
    void request() {
        if (model->helperConnected() != true) {
            helperJoins();
            ASSERT_TRUE(runUntil([&] { return model->helperConnected() == true; }));
        }
        sendFromServer(R"({"type":"controlRequest"})");
        ASSERT_TRUE(runUntil([&] { return model->control() == RemoteControl::asked; }));
    }
    // The "control" member of the newest state the newest control socket received.
    std::optional<bool> lastGrant() {
        auto socket = latestControl();
        const auto received =
            socket ? SessionTestServer::messages(*socket, "state") : std::vector<boost::json::object>{};
        if (received.empty() || !received.back().contains("control")) return std::nullopt;
        return received.back().at("control").as_bool();
    }
    // Asks and allows; the server has the grant.
    void grant() {
        request();
        act([&] { model->allowControl(); });
        ASSERT_EQ(model->control(), RemoteControl::allowed);
        ASSERT_TRUE(runUntil([&] { return lastGrant() == true; }));
    }
    // One key press from the helper.
    void sendInput() { sendFromServer(R"({"type":"input","events":[{"kind":"key","code":"KeyA","down":true}]})"); }
    // Runs until everything the server sent before has been handled: a chat message behind it arrived.
    // The message joins the server's history too, so that a snapshot sent after it (each "state" the
    // host sends is answered with one) keeps it instead of taking it away.
    void settle() {
        const int seq = ++settles;
        const std::string id = "settle-" + std::to_string(seq);
        boost::json::object message{{"id", id},           {"kind", "text"}, {"text", "x"},
                                    {"sender", "helper"}, {"seq", seq},     {"sentAt", 1}};
        session->updateSnapshot([&](boost::json::object& s) { s["messages"].as_array().push_back(message); });
        message["type"] = "message";
        sendFromServer(boost::json::serialize(message));
        ASSERT_TRUE(runUntil([&] {
            const auto& list = model->messages();
            return std::any_of(list.begin(), list.end(), [&](const ChatMessage& m) { return m.id == id; });
        }));
    }

    std::shared_ptr<FakeInputInjector> injector = std::make_shared<FakeInputInjector>();
    int settles = 0;
};

TEST_F(ControlModelTest, WithoutAnInjectorTheExtensionIsNotDeclared) {
    startSharing();
    const auto auths = SessionTestServer::messages(*control(), "auth");
    ASSERT_FALSE(auths.empty());
    EXPECT_FALSE(auths.front().contains("control"));
    ASSERT_FALSE(states().empty());
    EXPECT_FALSE(states().back().contains("control"));
}

TEST_F(ControlModelTest, InputReachesTheInjectorOnlyBetweenAllowAndStop) {
    withInjector();
    startSharing();
    const auto auths = SessionTestServer::messages(*control(), "auth");
    ASSERT_FALSE(auths.empty());
    EXPECT_EQ(auths.front().at("control").as_int64(), wire::controlVersion);
    EXPECT_EQ(lastGrant(), false) << "every state says the grant";

    // Before any request, and while the prompt waits: nothing.
    sendInput();
    request();
    sendInput();
    settle();
    EXPECT_TRUE(injector->events.empty());

    act([&] { model->allowControl(); });
    ASSERT_TRUE(runUntil([&] { return lastGrant() == true; }));
    sendFromServer(R"({"type":"input","events":[{"kind":"move","x":0.25,"y":0.5},)"
                   R"({"kind":"key","code":"ShiftLeft","down":true}]})");
    ASSERT_TRUE(runUntil([&] { return injector->events.size() == 2; }));
    EXPECT_EQ(injector->events[0], (wire::InputEvent{wire::PointerMove{{0.25, 0.5}}}));
    EXPECT_EQ(injector->displayID, capture->selectedDisplayID());
    // An input message that does not decode is dropped; the session goes on.
    sendFromServer(R"({"type":"input","events":[{"kind":"key","code":"NoSuchKey","down":true}]})");
    settle();
    EXPECT_EQ(injector->events.size(), 2u);
    EXPECT_TRUE(model->active());

    // Stop: released at once, the server hears "no grant", and input is dropped again.
    act([&] { model->stopControl(); });
    EXPECT_EQ(model->control(), RemoteControl::off);
    EXPECT_EQ(injector->releases, 1);
    ASSERT_TRUE(runUntil([&] { return lastGrant() == false; }));
    sendInput();
    settle();
    EXPECT_EQ(injector->events.size(), 2u);

    // A new request asks again.
    request();
}

TEST_F(ControlModelTest, DenyRefusesAndSaysSo) {
    withInjector();
    startSharing();
    request();
    const std::size_t before = states().size();
    act([&] { model->denyControl(); });
    EXPECT_EQ(model->control(), RemoteControl::off);
    ASSERT_TRUE(runUntil([&] { return states().size() > before; })) << "the denial is a state";
    EXPECT_EQ(lastGrant(), false);
    sendInput();
    settle();
    EXPECT_TRUE(injector->events.empty());
    EXPECT_EQ(injector->releases, 0);
}

// Each way control ends: the injector lets go, later input is dropped, a new request asks again
// (or, with nothing shared, is refused without a prompt).
enum class EndOfControl { controlEnd, reconnection, sharingStops };

class ControlEndTest : public ControlModelTest, public testing::WithParamInterface<EndOfControl> {};

TEST_P(ControlEndTest, ReleasesAndDropsLaterInput) {
    withInjector();
    startSharing();
    grant();
    sendInput();
    ASSERT_TRUE(runUntil([&] { return injector->events.size() == 1; }));
    switch (GetParam()) {
    case EndOfControl::controlEnd:
        sendFromServer(R"({"type":"controlEnd","reason":"helperLeft"})");
        break;
    case EndOfControl::reconnection:
        latestControl()->drop();
        break;
    case EndOfControl::sharingStops:
        platform->lastStream()->fail(make_error_code(StreamError::displayDisconnected));
        break;
    }
    ASSERT_TRUE(runUntil([&] { return model->control() == RemoteControl::off; }));
    EXPECT_EQ(injector->releases, 1);
    const bool sharing = GetParam() != EndOfControl::sharingStops;
    ASSERT_TRUE(runUntil([&] { return model->sharing() == sharing && lastGrant() == false; }));
    if (GetParam() == EndOfControl::reconnection) {
        ASSERT_NE(latestControl(), control(0));
    }
    sendInput();
    settle();
    EXPECT_EQ(injector->events.size(), 1u);
    if (sharing) {
        request();  // asked anew
        return;
    }
    const std::size_t before = SessionTestServer::messages(*latestControl(), "state").size();
    sendFromServer(R"({"type":"controlRequest"})");
    ASSERT_TRUE(runUntil([&] { return SessionTestServer::messages(*latestControl(), "state").size() > before; }))
        << "answered no";
    EXPECT_EQ(lastGrant(), false);
    EXPECT_EQ(model->control(), RemoteControl::off);
}

INSTANTIATE_TEST_SUITE_P(Ways, ControlEndTest,
                         testing::Values(EndOfControl::controlEnd, EndOfControl::reconnection,
                                         EndOfControl::sharingStops));

TEST_F(ControlModelTest, AHelperWhoLeavesWhileThePromptWaitsTakesItAway) {
    withInjector();
    startSharing();
    helperJoins();
    ASSERT_TRUE(runUntil([&] { return model->helperConnected() == true; }));
    request();
    session->updateSnapshot([](boost::json::object& s) { s["helperConnected"] = false; });
    session->sendSnapshot();
    ASSERT_TRUE(runUntil([&] { return model->control() == RemoteControl::off; }));
    EXPECT_EQ(injector->releases, 0) << "nothing was injected, nothing to let go";
}

TEST_F(ControlModelTest, TheEndOfTheSessionEndsControl) {
    withInjector();
    startSharing();
    grant();
    ASSERT_TRUE(await(model->end()));
    EXPECT_EQ(model->control(), RemoteControl::off);
    EXPECT_EQ(injector->releases, 1);
}

}  // namespace
}  // namespace vantorel::test
