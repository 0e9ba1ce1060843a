// Sound and chat through the model against the loopback session server: the negotiation of
// shared sound, microphone packets reaching the server, an audio queue overflow and a source
// failure turned into warnings, toggling Share audio, and sending the chat draft with its
// acknowledgement, its refusal and the draft given back.

#include "tests/model/ModelFixture.h"

#include "app/model/AudioFeed.h"
#include "core/models/CoreError.h"
#include "core/wire/AccessUnit.h"

#include <algorithm>
#include <span>

#include <boost/asio/post.hpp>

#include <future>

namespace vantorel::test {
namespace {

namespace json = boost::json;

using AudioTest = ModelFixture;
using ChatTest = ModelFixture;

// Expected twice: as the detail of the warning in the panel and as the error sent to the server.
constexpr const char* fellBehindText = "Audio stopped because transmission fell behind, to avoid delayed playback.";

// False as soon as one source is off, so its negation means "not both" and not "neither". A state
// without either field makes at() throw.
bool bothSources(const json::object& state) {
    return state.at("systemAudio") == true && state.at("microphone") == true;
}

// 10 ms of microphone input: 160 mono 16-bit samples at 16 kHz.
struct MicrophoneBlock {
    // 160 samples of two bytes are 320 bytes; the sample count given in buffer() has to agree with
    // this size.
    std::vector<std::byte> bytes = std::vector<std::byte>(320, std::byte{0x10});
    PcmBuffer buffer() const { return PcmBuffer{{SampleType::int16, 16000, 1}, bytes, 160}; }
};

// Adds to the fixture a start that ends with both sound sources running, and a view of the audio
// errors the server received.
class SoundTest : public ModelFixture {
protected:
    /// Shares the screen and waits until the server granted both sources and capture runs them.
    void shareWithSound() {
        // Returns once video is shared. Sound is negotiated after that, so the wait below covers
        // the host's last state, the capture switches, the revision and the running microphone.
        // Tests that change sound need all of these settled first.
        startSharing();
        ASSERT_TRUE(runUntil([&] {
            const auto all = states();
            return !all.empty() && bothSources(all.back()) && capture->isMicrophoneEnabled() &&
                   capture->isSystemAudioEnabled() && !model->audioRevision().empty() && microphone->isRecording();
        })) << model->status()
            << " / " << model->error();
    }
    /// The text of every "state" whose "error" member is set.
    std::vector<std::string> reportedAudioErrors() {
        // Kept in order of arrival with repeats, so a test that compares the whole list also
        // proves that an error was reported once.
        std::vector<std::string> errors;
        for (const auto& state : states()) {
            if (const auto* error = state.if_contains("error")) {
                errors.emplace_back(error->as_string());
            }
        }
        return errors;
    }
};

TEST_F(SoundTest, MicrophonePacketsReachTheServerOnceItGrantsSound) {
    shareWithSound();
    helperJoins();
    ASSERT_TRUE(runUntil([&] { return model->helperConnected() == true; }));
    auto audio = session->socket("audio");
    ASSERT_TRUE(audio);
    auto firstBinary = [&]() -> std::optional<ReceivedFrame> {
        for (const auto& frame : audio->received()) {
            if (frame.binary) {
                return frame;
            }
        }
        return std::nullopt;
    };
    MicrophoneBlock block;
    ASSERT_TRUE(runUntil([&] {
        microphone->deliver(block.buffer());
        return firstBinary().has_value();
    }));
    const ReceivedFrame packet = *firstBinary();
    // A source byte and whole blocks of 160 samples: blocks that wait together on the
    // microphone's queue (a busy machine) are converted and sent as one packet.
    const std::size_t sampleBytes = packet.data.size() - 1;
    ASSERT_GE(packet.data.size(), 321u);
    EXPECT_EQ(sampleBytes % 320, 0u) << packet.data.size() << " bytes";
    EXPECT_LE(sampleBytes, 3200u) << "at most 100 ms";
    EXPECT_EQ(packet.data[0], '\x01') << "from the microphone";
    EXPECT_EQ(packet.data.find_first_not_of('\x10', 1), std::string::npos) << "the samples delivered";
    EXPECT_FALSE(model->warning());
}

// The model hands the helper's codec to the capture: while the snapshot says the helper
// decodes Opus, the microphone goes out as Opus packets (20 ms each); once a helper that
// does not takes its place, as PCM, and no Opus follows the first PCM packet.
TEST_F(SoundTest, MicrophoneSoundFollowsTheHelpersCodec) {
    shareWithSound();
    session->updateSnapshot([](json::object& o) { o["helperOpusAudio"] = true; });
    helperJoins();
    ASSERT_TRUE(runUntil([&] { return capture->audioCodec() == AudioCodec::opus; }));
    auto audio = session->socket("audio");
    ASSERT_TRUE(audio);
    auto packets = [&] {
        std::vector<std::string> out;
        for (const auto& frame : audio->received()) {
            if (frame.binary) out.push_back(frame.data);
        }
        return out;
    };
    const auto isOpus = [](const std::string& p) {
        return wire::isOpusAudioPacket(std::span(reinterpret_cast<const std::uint8_t*>(p.data()), p.size()));
    };
    MicrophoneBlock block;
    ASSERT_TRUE(runUntil([&] {
        microphone->deliver(block.buffer());
        const auto all = packets();
        return std::count_if(all.begin(), all.end(), isOpus) >= 3;
    }));

    session->updateSnapshot([](json::object& o) { o["helperOpusAudio"] = false; });
    session->sendSnapshot();
    std::size_t firstPcm = 0;
    ASSERT_TRUE(runUntil([&] {
        microphone->deliver(block.buffer());
        const auto all = packets();
        // The first PCM packet after the first Opus one.
        const auto opus = std::find_if(all.begin(), all.end(), isOpus);
        const auto pcm = std::find_if_not(opus, all.end(), isOpus);
        firstPcm = static_cast<std::size_t>(pcm - all.begin());
        return capture->audioCodec() == AudioCodec::pcm && all.size() > firstPcm + 3;
    }));
    const auto all = packets();
    for (std::size_t i = firstPcm; i < all.size(); ++i) {
        EXPECT_EQ(all[i][0], '\x01') << "packet " << i << " of " << all.size() << " is not PCM from the microphone";
    }
}

TEST_F(SoundTest, AnAudioQueueOverflowStopsSoundWithAWarningUntilShareAudioIsToggled) {
    shareWithSound();
    // One hand-off from capture larger than the queue, before the sending task can run.
    act([&] {
        // All 25 packets go in within one handler of the main loop. The sending task runs on the
        // same loop and cannot take any out in between, so the queue has to overflow.
        for (std::uint8_t n = 0; n < 25; ++n) {
            capture->onAudio(Bytes{1, n, 0}, ContinuousClock::now());
        }
    });
    // Set during the hand-off itself, since act() runs nothing after its action. The warning and
    // the report to the server need further turns of the loop and are waited for.
    EXPECT_TRUE(model->audioOverflow());
    ASSERT_TRUE(runUntil([&] { return model->warning().has_value(); }));
    EXPECT_EQ(*model->warning(), (PanelWarning{"Audio fell behind. Check your network and restart Share audio.",
                                               std::string(fellBehindText), true}));
    EXPECT_FALSE(capture->isMicrophoneEnabled());
    EXPECT_FALSE(capture->isSystemAudioEnabled());
    ASSERT_TRUE(runUntil([&] { return !reportedAudioErrors().empty(); }));
    EXPECT_EQ(reportedAudioErrors(), std::vector<std::string>{fellBehindText}) << "the server was told once";
    EXPECT_TRUE(model->sharing()) << "video goes on";
    EXPECT_EQ(model->status(), "Sharing");

    // The host restarts sound by toggling Share audio: a new configuration and a new queue.
    const std::size_t before = states().size();
    act([&] { model->setShareAudio(false); });
    // Waits until the "off" state has reached the server before sound is switched on again. Two
    // assignments without a turn of the loop between them would merge into one wish, as the quick
    // toggling test shows.
    ASSERT_TRUE(runUntil([&] {
        const auto all = states();
        return all.size() > before && !bothSources(all.back()) && !model->warning();
    }));
    act([&] { model->setShareAudio(true); });
    ASSERT_TRUE(runUntil([&] { return capture->isMicrophoneEnabled() && bothSources(states().back()); }));
    EXPECT_FALSE(model->audioOverflow());
    EXPECT_FALSE(model->warning());
}

// The feed's 20 packets are all that wait between the model and the connection: while the
// connection's network thread is held, packets offered one at a time (the sending task runs
// between them) fill the feed, and sound stops as behind, instead of piling up on the way.
TEST_F(SoundTest, TheAudioFeedBoundHoldsBetweenTheModelAndTheConnection) {
    shareWithSound();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    boost::asio::post(network.executor(), [released] { released.wait(); });
    struct Release {
        std::promise<void>& promise;
        ~Release() { promise.set_value(); }
    } releaseOnExit{release};
    int offered = 0;
    while (!model->audioOverflow() && offered < 40) {
        act([&] { capture->onAudio(Bytes{1, static_cast<std::uint8_t>(offered), 0}, ContinuousClock::now()); });
        ++offered;
        runFor(2ms);  // the sending task takes what it can
    }
    EXPECT_TRUE(model->audioOverflow()) << offered << " packets offered";
    // One packet is with the connection (awaiting its strand), the feed holds the rest.
    EXPECT_LE(offered, static_cast<int>(AudioFeed::capacity) + 2);
}

TEST_F(SoundTest, AMicrophoneFailureShowsTheWarningForItsMessage) {
    shareWithSound();
    ASSERT_TRUE(microphone->fail("The microphone configuration changed."));
    ASSERT_TRUE(runUntil([&] { return model->warning().has_value(); }));
    // The title is chosen for the message of the failure, while the detail and the report to the
    // server carry that message unchanged.
    EXPECT_EQ(model->warning()->title, "Microphone input changed. Check the input device and restart Share audio.");
    EXPECT_EQ(model->warning()->detail, "The microphone configuration changed.");
    EXPECT_FALSE(capture->isMicrophoneEnabled());
    EXPECT_TRUE(capture->isSystemAudioEnabled()) << "only the failed source stops";
    ASSERT_TRUE(runUntil([&] { return !reportedAudioErrors().empty(); }));
    EXPECT_EQ(reportedAudioErrors(), std::vector<std::string>{"The microphone configuration changed."});
}

TEST_F(SoundTest, TogglingShareAudioTwiceQuicklySendsOnlyTheLastWish) {
    shareWithSound();
    const std::string revision = model->audioRevision();
    const std::size_t before = states().size();
    // Both assignments sit in one action, so no task can send the "off" state between them.
    act([&] {
        model->setShareAudio(false);
        model->setShareAudio(true);
    });
    // Share audio ends where it started, yet the revision differs: switching off and on makes a
    // new configuration, which the server has to confirm again.
    EXPECT_NE(model->audioRevision(), revision);
    ASSERT_TRUE(runUntil([&] { return states().size() > before && capture->isMicrophoneEnabled(); }));
    // Time for a stray "off" state to arrive. The loop below then checks each state from index
    // before onwards, the ones that came after the toggling.
    runFor(100ms);
    const auto all = states();
    for (std::size_t n = before; n < all.size(); ++n) {
        EXPECT_TRUE(bothSources(all[n])) << json::serialize(all[n]);
    }
    act([&] { model->setShareAudio(true); });  // an equal assignment changes nothing
    EXPECT_EQ(states().size(), all.size());
}

TEST_F(SoundTest, WithoutShareAudioOnlyVideoIsShared) {
    act([&] { model->setShareAudio(false); });
    startSharing();
    // That something does not happen gives no event to wait for, so the test runs on for a fixed
    // time and then looks at everything the server received.
    runFor(200ms);
    for (const auto& state : states()) {
        EXPECT_FALSE(bothSources(state));
    }
    EXPECT_FALSE(capture->isMicrophoneEnabled());
    EXPECT_TRUE(session->server().sockets("audio").empty());
}

/// Answers every chat message like the server: keeps it in the history that later snapshots
/// carry, echoes it as the host's and acknowledges it.
void echoAndAcknowledge(SessionTestServer& server) {
    // Returning true takes the message over from the server; false leaves other types, such as
    // "state", to its usual handling.
    server.setHook([&server](ServerSocket& socket, const json::object& m) {
        if (m.at("type") != "message") {
            return false;
        }
        // The copy keeps the id and text the model sent, so the echo can be matched with the
        // message in flight. Every message gets seq 1, which is enough for tests that deliver a
        // single one.
        json::object echo = m;
        echo["sender"] = "host";
        echo["seq"] = 1;
        echo["sentAt"] = 1.0;
        // The history is updated before anything is sent, so a snapshot made after the echo
        // already contains the message. Entries in it carry no "type", hence the erase.
        server.updateSnapshot([&](json::object& snapshot) {
            json::object kept = echo;
            kept.erase("type");
            snapshot["messages"].as_array().push_back(kept);
        });
        socket.sendText(json::serialize(echo));
        socket.sendText(json::serialize(json::object{{"type", "ack"}, {"id", m.at("id")}}));
        return true;
    });
}

// Counts over all control sockets, including dropped ones, so a message sent twice over two
// connections would count as two.
std::size_t chatMessagesReceived(SessionTestServer& server) {
    std::size_t count = 0;
    for (const auto& socket : server.server().sockets("control")) {
        count += SessionTestServer::messages(*socket, "message").size();
    }
    return count;
}

TEST_F(ChatTest, ASentDraftIsClearedAcknowledgedAndEchoedIntoTheTranscript) {
    echoAndAcknowledge(*session);
    act([&] { model->setDraft("hello"); });
    act([&] { model->send(); });
    EXPECT_FALSE(model->sending()) << "no session, nothing sent";
    startSharing();

    act([&] { model->setDraft(" \n\t "); });
    act([&] { model->send(); });
    EXPECT_FALSE(model->sending()) << "a blank draft is not sent";

    act([&] { model->setDraft("  hello  "); });
    // The second press comes before any other handler can run and finds the first still in flight.
    // The count of one message at the end shows that it was ignored.
    act([&] {
        model->send();
        model->send();  // a second press while the first is in flight
    });
    EXPECT_TRUE(model->sending());
    EXPECT_EQ(model->pendingDraft(), "  hello  ");
    // Two separate messages are awaited: the acknowledgement, which ends the sending, and the
    // echo, which fills the transcript.
    ASSERT_TRUE(runUntil([&] { return !model->sending() && model->messages().size() == 1; }));
    EXPECT_EQ(model->draft(), "");
    EXPECT_FALSE(model->pendingDraft());
    EXPECT_FALSE(model->pendingMessageID());
    EXPECT_TRUE(model->earlyAcknowledgments().empty());
    EXPECT_EQ(model->messages()[0].text, "  hello  ") << "sent exactly as typed";
    EXPECT_EQ(model->messages()[0].sender, "host");
    EXPECT_EQ(chatMessagesReceived(*session), 1u);
    EXPECT_EQ(model->error(), "");
}

TEST_F(ChatTest, ARefusedMessageGivesTheDraftBackUnlessANewOneWasTyped) {
    // Takes chat messages and answers nothing, which holds a send in flight until the test sends
    // the refusal itself.
    session->setHook([](ServerSocket&, const json::object& m) { return m.at("type") == "message"; });
    startSharing();
    const std::string refusal = CoreError::protocolError("message_limit").errorDescription();
    struct Case {
        const char* name;
        std::optional<std::string> typedMeanwhile;
        std::string draftAfter;
    };
    // In the first case "hello" is sent, the field is cleared and the refusal puts "hello" back.
    // In the second "edited" is typed meanwhile, and giving "hello" back would overwrite it, so
    // "edited" stays.
    const std::vector<Case> cases = {
        {"draft given back", std::nullopt, "hello"},
        {"newer draft kept", "edited", "edited"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        act([&] { model->setDraft("hello"); });
        act([&] { model->send(); });
        // The refusal may go out only after the message has its id and the draft was cleared; sent
        // earlier, it would not test the giving back.
        ASSERT_TRUE(runUntil([&] { return model->pendingMessageID().has_value(); }));
        EXPECT_EQ(model->draft(), "") << "cleared once the send call returned";
        EXPECT_TRUE(model->sending()) << "until the server acknowledges";
        if (c.typedMeanwhile) {
            act([&] { model->setDraft(*c.typedMeanwhile); });
        }
        latestControl()->sendText(R"({"type":"error","code":"message_limit"})");
        ASSERT_TRUE(runUntil([&] { return !model->sending(); }));
        EXPECT_EQ(model->error(), refusal);
        EXPECT_EQ(model->draft(), c.draftAfter);
        EXPECT_TRUE(model->sendFailed());
        EXPECT_FALSE(model->pendingDraft());
        EXPECT_FALSE(model->pendingMessageID());
        act([&] { model->setDraft(""); });
    }
}

TEST_F(ChatTest, NothingIsSentWhileTheControlChannelReconnects) {
    echoAndAcknowledge(*session);
    startSharing();
    latestControl()->drop();
    // The model has to notice the drop first. Until then it still counts as connected and would
    // accept the send.
    ASSERT_TRUE(runUntil([&] { return !model->connected(); }));
    act([&] { model->setDraft("later"); });
    act([&] { model->send(); });
    EXPECT_FALSE(model->sending());
    // The refused send left the draft in the field, so pressing send again after the reconnect
    // delivers it.
    EXPECT_EQ(model->draft(), "later");
    ASSERT_TRUE(runUntil([&] { return model->connected(); }));
    act([&] { model->send(); });
    ASSERT_TRUE(runUntil([&] { return !model->sending() && model->messages().size() == 1; }));
    EXPECT_EQ(model->draft(), "");
}

TEST_F(ChatTest, TheDraftInFlightComesBackWhenTheSessionEnds) {
    // No acknowledgement comes, so the message is still unconfirmed when the session ends and its
    // text has to return to the draft.
    session->setHook([](ServerSocket&, const json::object& m) { return m.at("type") == "message"; });
    startSharing();
    act([&] { model->setDraft("bye"); });
    act([&] { model->send(); });
    ASSERT_TRUE(runUntil([&] { return model->pendingMessageID().has_value(); }));
    EXPECT_EQ(model->draft(), "");
    ASSERT_TRUE(await(model->end()));
    EXPECT_EQ(model->draft(), "bye");
    EXPECT_FALSE(model->sending());
}

}  // namespace
}  // namespace vantorel::test
