// The model's value types and pure rules, by tables: the countdown label, the compact status,
// the stopped-sound warning titles, the transcript bounds, the capture start results, blank
// drafts, the audio feed's bound and the change notification.

#include "app/capture/CaptureError.h"
#include "app/capture/screen/StreamError.h"
#include "app/model/AudioFeed.h"
#include "app/model/CaptureRefusal.h"
#include "app/model/CaptureStartResultOf.h"
#include "app/model/ChangeNotifier.h"
#include "app/model/CompactStatus.h"
#include "app/model/CountdownDisplay.h"
#include "app/model/PanelWarning.h"
#include "app/model/Published.h"
#include "app/model/RetainedMessages.h"
#include "core/models/ErrorText.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/system/system_error.hpp>

#include <gtest/gtest.h>

namespace vantorel {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

// The label comes from the remainder minus the elapsed time, rounded up to whole seconds. With
// 61'000 ms left, 999 ms later 60'001 ms remain and still show "1:01"; at 1'000 ms exactly 60'000
// remain and show "1:00". Rounding up keeps "0:00" for the moment when nothing is left.
TEST(CountdownDisplayText, ShowsTheRemainderRoundedUpOnceTheThresholdIsReached) {
    struct Case {
        std::int64_t remainingMs;
        std::int64_t warningMs;
        std::chrono::milliseconds elapsed;
        std::optional<std::string> expected;
    };
    // The threshold is held against the unrounded remainder: 180'000 - 59'999 = 120'001 ms is
    // still above 120'000, so there is no text, and one millisecond later "2:00" appears. A
    // negative remainder is clamped (1'000 - 5'000 gives "0:00"), and minutes don't carry into
    // hours, so two hours read "120:00".
    const std::vector<Case> cases = {
        {61'000, 120'000, 0ms, "1:01"},
        {61'000, 120'000, 999ms, "1:01"},
        {61'000, 120'000, 1'000ms, "1:00"},
        {61'000, 120'000, 1'999ms, "1:00"},
        {61'000, 120'000, 2'000ms, "0:59"},
        {245'000, 300'000, 0ms, "4:05"},
        {245'000, 300'000, 1ms, "4:05"},
        {1'500, 60'000, 0ms, "0:02"},
        {1'000, 60'000, 5'000ms, "0:00"},  // time is up
        {0, 60'000, 0ms, "0:00"},
        {180'000, 120'000, 0ms, std::nullopt},  // more left than the threshold
        {180'000, 120'000, 59'999ms, std::nullopt},
        {180'000, 120'000, 60'000ms, "2:00"},  // exactly at the threshold
        {3'600'000 * 2, 3'600'000 * 3, 0ms, "120:00"},
    };
    // The clock is read once and the same instant serves for construction and for every query, so
    // the elapsed time is exactly the table's value however slowly the test runs.
    const auto start = ContinuousClock::now();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.remainingMs) + " ms left, threshold " + std::to_string(c.warningMs) + ", after " +
                     std::to_string(c.elapsed.count()) + " ms");
        const CountdownDisplay display{start, SessionCountdown{c.remainingMs, c.warningMs}};
        EXPECT_EQ(display.text(start + c.elapsed), c.expected);
    }
}

// The rules are ordered. A status that reports reconnecting wins even while connected with a
// helper present, as the second row shows; after that "Connected" and "Sharing" give way to the
// helper's presence, and other texts pass through unchanged.
TEST(CompactStatusOf, ReconnectingThenConnectionThenTheStatus) {
    struct Case {
        std::string status;
        bool connected;
        bool sharing;
        std::optional<bool> helper;
        CompactStatus expected;
    };
    // The expected pair is the short label followed by the longer text. An unknown helper
    // (nullopt) counts as an absent one: both give "Waiting". "Sharing stopped" keeps its own
    // words although a helper is connected, so "Sharing" must not be matched as a mere prefix.
    const std::vector<Case> cases = {
        {"Connection lost. Reconnecting",
         false,
         false,
         std::nullopt,
         {"Reconnecting", "Connection lost. Reconnecting"}},
        {"Media connection lost. Reconnecting",
         true,
         false,
         true,
         {"Reconnecting", "Media connection lost. Reconnecting"}},
        {"Starting screen capture\u2026",
         true,
         false,
         false,
         {"Starting screen capture\u2026", "Starting screen capture\u2026"}},
        {"Sharing stopped", true, false, true, {"Sharing stopped", "Sharing stopped"}},
        {"Connected", true, false, true, {"Connected", "Helper connected"}},
        {"Connected", true, false, std::nullopt, {"Waiting", "Waiting for helper"}},
        {"Sharing", true, true, true, {"Connected", "Helper connected"}},
        {"Sharing", true, true, false, {"Waiting", "Waiting for helper"}},
        {"Sharing", true, true, std::nullopt, {"Waiting", "Waiting for helper"}},
        {"Ready", false, false, std::nullopt, {"Ready", "Ready"}},
        {"Connecting", false, false, std::nullopt, {"Connecting", "Connecting"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(CompactStatus::of(c.status, c.connected, c.sharing, c.helper), c.expected);
    }
}

TEST(PanelWarningAudioStopped, TitlesByMessageAndSource) {
    // No source means the message doesn't belong to one input, as when the connection fails. The
    // title must then come from the message alone.
    const std::optional<AudioSource> none;
    const auto system = std::optional<AudioSource>(AudioSource::system);
    const auto microphone = std::optional<AudioSource>(AudioSource::microphone);
    struct Case {
        std::optional<AudioSource> source;
        std::string message;
        std::string title;
    };
    // The source chooses the wording where one message can concern either input: a conversion
    // failure names the microphone for that source and system sound otherwise, even with no
    // source. The fallback differs: without a source it says "Audio sharing failed", not the
    // system sound text.
    const std::vector<Case> cases = {
        {microphone, "Microphone permission is required. Allow microphone access in your desktop's privacy settings.",
         "Allow microphone access in your desktop's privacy settings, then restart Share audio."},
        {microphone, "No microphone input is available.", "No microphone found. Connect or select an input device."},
        {microphone, "The microphone configuration changed.",
         "Microphone input changed. Check the input device and restart Share audio."},
        {system, "System audio is missing its PCM format.",
         "System sound format could not be converted. Restart Share audio."},
        {microphone, "Could not convert the audio format.",
         "Microphone format could not be converted. Restart Share audio."},
        {none, "Audio conversion failed.", "System sound format could not be converted. Restart Share audio."},
        {system, "The system audio buffer is invalid.", "Could not read system sound. Restart Share audio."},
        {system, "Could not read system audio (-50).", "Could not read system sound. Restart Share audio."},
        {microphone, "Could not allocate a microphone buffer.", "Audio buffering failed. Restart Share audio."},
        {system, "The audio buffer is too large.", "Audio buffering failed. Restart Share audio."},
        {none, "Audio stopped because transmission fell behind, to avoid delayed playback.",
         "Audio fell behind. Check your network and restart Share audio."},
        {none, "Audio connection failed: The connection timed out.",
         "Audio connection lost. Check your network and restart Share audio."},
        {none, "Audio transmission interrupted: Disconnected.",
         "Audio connection lost. Check your network and restart Share audio."},
        {system, "System audio capture failed.", "System sound capture failed. Restart Share audio."},
        {none, "Something else.", "Audio sharing failed. Restart Share audio."},
        {microphone, "Something else.", "Microphone capture failed. Check the input device and restart Share audio."},
        // The first matching row wins; a near miss falls through to the source's default.
        {microphone, "No microphone input is available",
         "Microphone capture failed. Check the input device and restart Share audio."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const PanelWarning warning = PanelWarning::audioStopped(c.source, c.message);
        EXPECT_EQ(warning.title, c.title);
        // The original message is kept whole as the detail, because the title replaces it with
        // advice and drops particulars such as the "(-50)" in one of the rows.
        EXPECT_EQ(warning.detail, c.message);
        EXPECT_TRUE(warning.audio);
    }
    // A server warning takes the other path: its message becomes the title as it stands, with no
    // detail and without the audio mark.
    EXPECT_EQ(PanelWarning::server("Helper's browser is outdated."),
              (PanelWarning{"Helper's browser is outdated.", std::nullopt, false}));
}

// The number n goes into the id, the text and seq, so two calls with equal arguments compare equal
// and seq tells the assertions which message survived.
ChatMessage chat(int n, MessageKind kind) {
    return ChatMessage{"ID-" + std::to_string(n), kind, "text " + std::to_string(n), "helper", n, 1.0 * n};
}

// Both bounds count from the newest message, and an image over its own limit takes no place among
// the hundred. Going back from 149, images 149 to 142 fill the eight places, and 141, 140, 121 and
// 120 are passed over. The numbers 46 to 149 are 104 messages; less those four, exactly 100
// remain.
TEST(RetainedMessagesBounds, KeepsTheNewestHundredWithTheNewestEightImages) {
    // 150 messages; images at 140..149 (ten) and at 120, 121 (two more): twelve among the newest.
    std::vector<ChatMessage> list;
    std::set<int> imageAt = {120, 121, 140, 141, 142, 143, 144, 145, 146, 147, 148, 149};
    for (int n = 0; n < 150; ++n) {
        list.push_back(chat(n, imageAt.contains(n) ? MessageKind::image : MessageKind::text));
    }
    const auto kept = retainedMessages(list);
    // This must stop the test on failure, since front() and back() below are undefined on an empty
    // list.
    ASSERT_EQ(kept.size(), 100u);
    std::vector<int> images;
    for (const auto& m : kept) {
        if (m.kind == MessageKind::image) {
            images.push_back(static_cast<int>(m.seq));
        }
    }
    // The images were collected in the order of the result, so this comparison checks their order
    // as well as which ones were kept.
    EXPECT_EQ(images, (std::vector<int>{142, 143, 144, 145, 146, 147, 148, 149}));
    // The four skipped images leave room for four more older texts: 46..149 without them.
    EXPECT_EQ(kept.front().seq, 46);
    EXPECT_EQ(kept.back().seq, 149);
    // Selection starts from the newest end, but the result must still run from oldest to newest.
    EXPECT_TRUE(std::is_sorted(kept.begin(), kept.end(),
                               [](const ChatMessage& a, const ChatMessage& b) { return a.seq < b.seq; }));

    // A list below both bounds comes back equal to the input, whatever the kinds in it, and an
    // empty list stays empty.
    const std::vector<ChatMessage> few = {chat(1, MessageKind::text), chat(2, MessageKind::code)};
    EXPECT_EQ(retainedMessages(few), few);
    EXPECT_TRUE(retainedMessages({}).empty());
}

// An empty result stands for a cancelled start, which is no outcome to report. It differs from
// userCancel, which is a result of its own for a person's choice.
TEST(CaptureStartResultOfFailure, CancellationRefusalsAndEverythingElse) {
    struct Case {
        const char* name;
        std::exception_ptr failure;
        std::optional<CaptureStartResult> expected;
    };
    // Error codes are equal only when value and category both match, so a bare 1 in the generic
    // category must not pass for a refusal. Anything unrecognised ends as captureInitFailure,
    // including the thrown int, which no handler for std::exception would catch.
    const std::vector<Case> cases = {
        {"cancelled", std::make_exception_ptr(Cancelled{}), std::nullopt},
        {"operation aborted", std::make_exception_ptr(boost::system::system_error(asio::error::operation_aborted)),
         std::nullopt},
        {"declined", std::make_exception_ptr(std::system_error(make_error_code(CaptureRefusal::userDeclined))),
         CaptureStartResult::permissionDenied},
        {"stopped", std::make_exception_ptr(std::system_error(make_error_code(CaptureRefusal::userStopped))),
         CaptureStartResult::userCancel},
        {"portal dialog cancelled",
         std::make_exception_ptr(std::system_error(make_error_code(StreamError::userCancelled))),
         CaptureStartResult::userCancel},
        {"portal failed", std::make_exception_ptr(std::system_error(make_error_code(StreamError::portalFailed))),
         CaptureStartResult::captureInitFailure},
        {"same number, other category",
         std::make_exception_ptr(std::system_error(std::error_code(1, std::generic_category()))),
         CaptureStartResult::captureInitFailure},
        {"stream error", std::make_exception_ptr(std::system_error(make_error_code(StreamError::grabFailed))),
         CaptureStartResult::captureInitFailure},
        {"capture error", std::make_exception_ptr(CaptureError("No displays are available.")),
         CaptureStartResult::captureInitFailure},
        {"anything", std::make_exception_ptr(42), CaptureStartResult::captureInitFailure},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(captureStartResult(c.failure), c.expected);
    }
}

// Takes packets until the feed ends, recording each packet's second byte.
asio::awaitable<void> drain(std::shared_ptr<AudioFeed> feed, std::vector<int>& taken, bool& ended) {
    // The coroutine holds its own share of the feed, but taken and ended are references, so the
    // caller's variables must outlive it.
    for (;;) {
        // Suspends while the queue is empty. An empty optional means finished and drained, not
        // merely that no packet is there yet.
        std::optional<AudioPacket> packet = co_await feed->next();
        if (!packet) {
            ended = true;
            co_return;
        }
        taken.push_back(packet->bytes[1]);
    }
}

// A full feed turns away the newcomer and keeps what it has: packets 0 to 19 come out in order and
// 99 never does. finish() closes the feed to offers but leaves the queued packets to be taken.
TEST(AudioFeedQueue, RefusesTheTwentyFirstPacketAndDrainsAfterFinish) {
    asio::io_context io;
    auto feed = std::make_shared<AudioFeed>(io.get_executor());
    // The counter goes into the second byte, the one drain() records, so the values taken show
    // both identity and order.
    for (std::uint8_t n = 0; n < AudioFeed::capacity; ++n) {
        ASSERT_TRUE(feed->offer(AudioPacket{Bytes{1, n, 0}, ContinuousClock::now()}));
    }
    EXPECT_FALSE(feed->offer(AudioPacket{Bytes{1, 99, 0}, ContinuousClock::now()}));
    EXPECT_EQ(feed->size(), 20u);
    feed->finish();
    EXPECT_FALSE(feed->offer(AudioPacket{Bytes{1, 98, 0}, ContinuousClock::now()}));

    std::vector<int> taken;
    bool ended = false;
    // co_spawn only schedules the consumer; it first runs inside io.run(). By then finish() has
    // been called, so the coroutine reaches its end and run() can return.
    asio::co_spawn(io, drain(feed, taken, ended), asio::detached);
    io.run();
    EXPECT_TRUE(ended);
    ASSERT_EQ(taken.size(), 20u);
    EXPECT_EQ(taken.front(), 0);
    EXPECT_EQ(taken.back(), 19);
}

TEST(AudioFeedQueue, AWaitingConsumerWakesForEachPacketAndForTheEnd) {
    asio::io_context io;
    auto feed = std::make_shared<AudioFeed>(io.get_executor());
    std::vector<int> taken;
    bool ended = false;
    asio::co_spawn(io, drain(feed, taken, ended), asio::detached);
    // poll() runs what is ready and returns without blocking, which leaves drain() suspended in
    // its first next(). The unfinished coroutine counts as outstanding work, so the context
    // doesn't stop and needs no restart() between the polls here.
    io.poll();
    EXPECT_TRUE(taken.empty());
    feed->offer(AudioPacket{Bytes{0, 7, 0}, ContinuousClock::now()});
    io.poll();
    EXPECT_EQ(taken, std::vector<int>{7});
    // The packet and the end both arrive before the consumer runs again. One wake-up must
    // therefore deliver 8 first and report the end only afterwards.
    feed->offer(AudioPacket{Bytes{0, 8, 0}, ContinuousClock::now()});
    feed->finish();
    io.poll();
    EXPECT_EQ(taken, (std::vector<int>{7, 8}));
    EXPECT_TRUE(ended);
}

TEST(ChangeNotifierDelivery, OneNotificationPerTurnNamingEveryAssignedField) {
    asio::io_context io;
    ChangeNotifier notifier(io.get_executor());
    // The initial value is not an assignment: the count for status is 2 after two set() calls, not
    // 3.
    Published<std::string> status(notifier, ModelField::status, "Ready");
    Published<bool> sharing(notifier, ModelField::sharing, false);
    std::vector<ModelChanges> seen;
    auto subscription = notifier.observe([&](const ModelChanges& changes) { seen.push_back(changes); });

    status.set("Connecting");
    status.set("Connecting");  // an equal value counts as an assignment too
    // sharing already is false, yet it must be named in the notification below.
    sharing.set(false);
    EXPECT_EQ(notifier.changeCount(ModelField::status), 2u);
    EXPECT_TRUE(seen.empty()) << "observers never run inside the assigning code";
    io.poll();
    // With no work left, poll() leaves the context stopped, and a stopped context runs nothing.
    // Without restart() the next poll() would deliver no notification, and later checks would fail
    // for the wrong reason.
    io.restart();
    // Three assignments to two fields merge into a single notification whose set holds two
    // entries.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].contains(ModelField::status));
    EXPECT_TRUE(seen[0].contains(ModelField::sharing));
    EXPECT_EQ(seen[0].size(), 2u);

    io.poll();
    io.restart();
    EXPECT_EQ(seen.size(), 1u) << "nothing assigned, nothing sent";

    // An observer may assign fields: they go out in the next turn.
    auto second = notifier.observe([&](const ModelChanges& changes) {
        // The condition is needed to end the chain. Assigning sharing counts as a change even when
        // the value is equal, so an unconditional set() would cause a new notification from each
        // delivery and poll() would never run dry.
        if (changes.contains(ModelField::status)) {
            sharing.set(true);
        }
    });
    status.set("Sharing");
    // One poll() covers both turns: the notification caused inside the first delivery becomes
    // ready while poll() is still running. That is why seen grows from 1 to 3.
    io.poll();
    io.restart();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_TRUE(seen[1].contains(ModelField::status));
    EXPECT_TRUE(seen[2].contains(ModelField::sharing));
    EXPECT_FALSE(seen[2].contains(ModelField::status));

    // Only the first subscription is cancelled. The second observer still reacts to the status
    // below, so notifications do go out while seen stays at three.
    subscription.cancel();
    status.set("Ready");
    io.poll();
    EXPECT_EQ(seen.size(), 3u) << "a cancelled subscription hears nothing";
    EXPECT_EQ(modelFieldName(ModelField::needsScreenRecordingPermission), "needsScreenRecordingPermission");
}

}  // namespace
}  // namespace vantorel
