/*
 * Drives a microphone capture through a fake source whose control object delivers buffers, raises
 * failures and makes a start fail on demand. Buffers go from the test thread to the capture's own
 * queue, which encodes them and emits packets, so the fixture collects results under a mutex and
 * waits on a condition variable. Tests that need a busy queue block it inside its first emit and
 * release it later. The rest check how failures are reported, at start, while recording and after
 * stop.
 */
#include "app/capture/sound/MicrophoneCapture.h"

#include "app/capture/sound/FakeMicrophoneSource.h"
#include "tests/audio/ToneAnalysis.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

namespace vantorel {
namespace {

using namespace std::chrono_literals;

// A 16 kHz mono buffer whose samples all hold `value`: it passes the encoder
// unchanged, so packets show which buffer they came from.
struct MarkedBuffer {
    // `view` points into `bytes`, so a MarkedBuffer must outlive the use of its view, and a copy
    // would still view the original's storage.
    std::vector<std::byte> bytes;
    PcmBuffer view;
    MarkedBuffer(std::int16_t value, std::uint32_t frames) : bytes(std::size_t{frames} * 2) {
        for (std::size_t i = 0; i < frames; ++i) {
            // Low byte first: 1234 is 0x04D2 and is stored as D2 04. The cast to unsigned keeps
            // the shift below from spreading a negative value's sign bit.
            bytes[2 * i] = static_cast<std::byte>(static_cast<std::uint16_t>(value) & 0xff);
            bytes[2 * i + 1] = static_cast<std::byte>(static_cast<std::uint16_t>(value) >> 8);
        }
        view = PcmBuffer{{SampleType::int16, 16000, 1}, bytes, frames};
    }
};

// Byte 0 is the source tag, so the first sample lies in bytes 1 and 2, low byte first. The cast
// turns FF FF into -1 instead of 65535.
std::int16_t firstSample(const Bytes& packet) { return static_cast<std::int16_t>(packet[1] | packet[2] << 8); }

struct MicrophoneFixture : testing::Test {
    std::shared_ptr<FakeMicrophoneSource::Control> control = std::make_shared<FakeMicrophoneSource::Control>();

    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::pair<Bytes, ContinuousClock::time_point>> packets;
    std::vector<std::string> failures;
    std::function<void()> beforeEmit;  // runs on the microphone queue before each packet is kept

    // Declared last, so it is destroyed first, while the mutex, the vectors and the hook that its
    // callbacks use still exist.
    std::unique_ptr<MicrophoneCapture> capture = std::make_unique<MicrophoneCapture>(
        std::make_unique<FakeMicrophoneSource>(control),
        [this](Bytes packet, ContinuousClock::time_point at) {
            // Called before `lock` is taken: a hook that blocks here must not keep the test thread
            // from using the fixture.
            if (beforeEmit) beforeEmit();
            std::lock_guard guard(lock);
            packets.emplace_back(std::move(packet), at);
            changed.notify_all();
        },
        [this](const std::string& message) {
            std::lock_guard guard(lock);
            failures.push_back(message);
            changed.notify_all();
        });

    // The condition runs with `lock` held, so it may read `packets` and `failures` but must not
    // lock again. Returns false if it does not hold within 10 seconds.
    bool waitFor(const std::function<bool()>& condition) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, 10s, condition);
    }
};

TEST_F(MicrophoneFixture, EncodesEachBufferWithSourceTag1) {
    capture->start();
    EXPECT_TRUE(control->isRecording());
    const auto before = ContinuousClock::now();
    // 2,000 samples are cut into 1,600 and 400, which gives packets of 1 + 3,200 and 1 + 800
    // bytes.
    MarkedBuffer buffer(1234, 2000);
    ASSERT_TRUE(control->deliver(buffer.view));
    ASSERT_TRUE(waitFor([&] { return packets.size() == 2; }));
    std::lock_guard guard(lock);
    EXPECT_EQ(packets[0].first.size(), 3201u);
    EXPECT_EQ(packets[1].first.size(), 801u);
    for (const auto& [bytes, at] : packets) {
        EXPECT_EQ(bytes[0], 1);
        EXPECT_EQ(firstSample(bytes), 1234);
        EXPECT_GE(at, before);
        EXPECT_EQ(at, packets[0].second);  // both packets carry the buffer's instant
    }
}

// Holds the microphone queue inside its first emit until released.
struct BlockedQueue {
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::once_flag once;
    std::function<void()> hook() {
        return [this] {
            // A promise can be fulfilled once; a second set_value() would throw. Emits after the
            // first one therefore pass straight through.
            std::call_once(once, [this] {
                entered.set_value();
                released.wait();
            });
        };
    }
};

TEST_F(MicrophoneFixture, BuffersArrivingWhileTheQueueIsBusyWaitAndKeepTheirOrder) {
    BlockedQueue blocked;
    // Stop before `blocked` goes away: the queue uses it.
    struct StopFirst {
        MicrophoneCapture& capture;
        ~StopFirst() { capture.stop(); }
    } stopFirst{*capture};
    // Set before start(), since the queue reads the hook without a lock.
    beforeEmit = blocked.hook();
    capture->start();
    MarkedBuffer first(1, 160), second(2, 160), third(3, 160);
    ASSERT_TRUE(control->deliver(first.view));
    blocked.entered.get_future().wait();  // the queue is now busy with `first`
    ASSERT_TRUE(control->deliver(second.view));
    ASSERT_TRUE(control->deliver(third.view));
    blocked.release.set_value();
    ASSERT_TRUE(waitFor([&] { return packets.size() == 2; }));
    std::lock_guard guard(lock);
    EXPECT_EQ(firstSample(packets[0].first), 1);
    EXPECT_EQ(packets[0].first.size(), 321u);
    // `second` and `third` were joined into one buffer, stamped when `second` arrived.
    ASSERT_EQ(packets[1].first.size(), 641u);
    EXPECT_EQ(firstSample(packets[1].first), 2);
    // The 160 samples of `second` fill bytes 1 to 320, so `third` begins at byte 321.
    EXPECT_EQ(static_cast<std::int16_t>(packets[1].first[321] | packets[1].first[322] << 8), 3);
    EXPECT_GT(packets[1].second, packets[0].second);
    EXPECT_EQ(capture->droppedBuffers(), 0u);
}

TEST_F(MicrophoneFixture, DropsWhatExceeds200MillisecondsOfWaitingAudio) {
    BlockedQueue blocked;
    struct StopFirst {
        MicrophoneCapture& capture;
        ~StopFirst() { capture.stop(); }
    } stopFirst{*capture};
    beforeEmit = blocked.hook();
    capture->start();
    MarkedBuffer first(1, 160), waiting(2, 1600), late(3, 160);  // 10 ms, 100 ms, 10 ms at 16 kHz
    ASSERT_TRUE(control->deliver(first.view));
    blocked.entered.get_future().wait();
    // `first` is already being processed and does not count as waiting. Two buffers of 1,600
    // frames make 3,200, which is 200 ms; the 160 frames of `late` would exceed that.
    ASSERT_TRUE(control->deliver(waiting.view));
    ASSERT_TRUE(control->deliver(waiting.view));  // exactly 200 ms waiting: kept
    ASSERT_TRUE(control->deliver(late.view));     // dropped
    EXPECT_EQ(capture->droppedBuffers(), 1u);
    EXPECT_EQ(capture->droppedFrames(), 160u);
    blocked.release.set_value();
    // One packet for `first`, then the 3,200 waiting samples cut into two of 1,600.
    ASSERT_TRUE(waitFor([&] { return packets.size() == 3; }));
    capture->stop();
    std::lock_guard guard(lock);
    EXPECT_EQ(test::samplesOf({packets[1].first, packets[2].first}), std::vector<std::int16_t>(3200, 2));
    EXPECT_TRUE(failures.empty());
}

TEST_F(MicrophoneFixture, ReportsOnlyTheFirstFailureAndDropsLaterBuffers) {
    capture->start();
    ASSERT_TRUE(control->fail("The microphone configuration changed."));
    ASSERT_TRUE(control->fail("something else"));
    MarkedBuffer buffer(5, 160);
    control->deliver(buffer.view);
    capture->stop();
    std::lock_guard guard(lock);
    EXPECT_EQ(failures, std::vector<std::string>{"The microphone configuration changed."});
    EXPECT_TRUE(packets.empty());
}

TEST_F(MicrophoneFixture, ReportsNothingAfterStop) {
    capture->start();
    capture->stop();
    EXPECT_FALSE(control->isRecording());
    EXPECT_EQ(control->stops(), 1);
    EXPECT_FALSE(control->fail("late"));
    capture->stop();  // idempotent
    std::lock_guard guard(lock);
    EXPECT_TRUE(failures.empty());
}

TEST_F(MicrophoneFixture, ReportsAnEncodingFailureOnce) {
    capture->start();
    // 64 bytes match 32 mono 16-bit frames, so the rate of 0 is the one thing wrong with this
    // buffer.
    const std::vector<std::byte> bytes(64);
    const PcmBuffer odd{{SampleType::int16, 0, 1}, bytes, 32};  // no converter for 0 Hz
    control->deliver(odd);
    // Waiting here makes the second bad buffer arrive after the first was reported. Sent back to
    // back, the two could be joined while waiting and fail as one.
    ASSERT_TRUE(waitFor([&] { return !failures.empty(); }));
    control->deliver(odd);
    capture->stop();
    std::lock_guard guard(lock);
    EXPECT_EQ(failures, std::vector<std::string>{"Could not convert the audio format."});
}

TEST_F(MicrophoneFixture, RefusesABufferAbove96000Frames) {
    capture->start();
    // At 16 kHz this is about 6 seconds, far beyond the 200 ms of waiting audio as well. The test
    // expects a reported failure, not a silently counted drop.
    MarkedBuffer huge(1, 96001);
    control->deliver(huge.view);
    // The failure is checked right after stop() without waitFor(), so it must have been reported
    // by the time stop() returns.
    capture->stop();
    std::lock_guard guard(lock);
    EXPECT_EQ(failures, std::vector<std::string>{"Could not allocate a microphone buffer."});
    EXPECT_TRUE(packets.empty());
}

TEST_F(MicrophoneFixture, StartFailureStopsAndThrows) {
    control->failNextStart("No microphone input is available.");
    try {
        capture->start();
        FAIL() << "start() did not throw";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "No microphone input is available.");
    }
    EXPECT_FALSE(control->isRecording());
    std::lock_guard guard(lock);
    // The caller already got the error as an exception, so the failure callback must not repeat
    // it.
    EXPECT_TRUE(failures.empty());
}

}  // namespace
}  // namespace vantorel
