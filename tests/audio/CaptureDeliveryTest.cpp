#include "app/capture/sound/CaptureDelivery.h"

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include <thread>

namespace vantorel {
namespace {

using namespace std::chrono_literals;

// A packet of `samples` samples for `source`, its samples all `marker`.
Bytes packet(std::uint8_t source, std::size_t samples, std::uint8_t marker = 0) {
    // One tag byte plus two bytes per 16-bit sample: 1,600 samples make 3,201 bytes, of which
    // 3,200 count as sample bytes. The tag is written after the fill, which would otherwise leave
    // the marker there.
    Bytes bytes(1 + 2 * samples, marker);
    bytes[0] = source;
    return bytes;
}

struct DeliveryFixture : testing::Test {
    boost::asio::io_context main;
    std::vector<std::vector<AudioPacket>> batches;
    // Declared after `main`, because the initializer needs that executor.
    std::shared_ptr<CaptureDelivery> delivery = CaptureDelivery::create(
        main.get_executor(), [this](std::vector<AudioPacket>& batch) { batches.push_back(std::move(batch)); });
    ContinuousClock::time_point t0 = ContinuousClock::now();

    // Flattens the batches, so a test does not depend on how many hand-offs carried the packets.
    // It reads the first marker byte, so a packet needs at least one sample.
    std::vector<std::pair<std::uint8_t, std::uint8_t>> sourcesAndMarkers() const {
        std::vector<std::pair<std::uint8_t, std::uint8_t>> out;
        for (const auto& batch : batches) {
            for (const auto& p : batch) out.emplace_back(p.bytes[0], p.bytes[1]);
        }
        return out;
    }
};

TEST_F(DeliveryFixture, HandsPacketsOverInOneBatchInArrivalOrder) {
    for (std::uint8_t i = 0; i < 5; ++i) delivery->audio(packet(i % 2, 100, i), t0 + i * 1ms);
    EXPECT_TRUE(batches.empty());  // nothing runs before the main executor does
    main.run();
    ASSERT_EQ(batches.size(), 1u);
    ASSERT_EQ(batches[0].size(), 5u);
    for (std::uint8_t i = 0; i < 5; ++i) {
        EXPECT_EQ(batches[0][i].bytes[1], i);
        EXPECT_EQ(batches[0][i].capturedAt, t0 + i * 1ms);
    }
    // A later packet gets a new hand-off.
    delivery->audio(packet(0, 10, 9), t0);
    // run() leaves the context stopped when it is out of work; without restart() the next run()
    // would return at once and the second hand-off would stay queued.
    main.restart();
    main.run();
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[1].size(), 1u);
}

TEST_F(DeliveryFixture, KeepsAtMost6400SampleBytesPerSource) {
    delivery->audio(packet(0, 1600, 10), t0);
    delivery->audio(packet(1, 1600, 20), t0);
    delivery->audio(packet(0, 1600, 11), t0);
    delivery->audio(packet(1, 1600, 21), t0);  // exactly 6,400 microphone bytes: nothing dropped
    delivery->audio(packet(1, 1600, 22), t0);  // a third full microphone packet drops the oldest one
    main.run();
    using P = std::pair<std::uint8_t, std::uint8_t>;
    EXPECT_EQ(sourcesAndMarkers(), (std::vector<P>{{0, 10}, {0, 11}, {1, 21}, {1, 22}}));
    EXPECT_EQ(delivery->droppedSampleBytes(0), 0u);
    EXPECT_EQ(delivery->droppedSampleBytes(1), 3200u);
}

TEST_F(DeliveryFixture, TrimsSeveralSmallPacketsForOneLargeOne) {
    for (std::uint8_t i = 0; i < 8; ++i) delivery->audio(packet(1, 400, i), t0);  // 6,400 bytes
    delivery->audio(packet(0, 1600, 50), t0);
    // 2,000 new bytes: dropping two 800-byte packets leaves 4,800 + 2,000 = 6,800, still over
    // 6,400; dropping three gives 6,000.
    delivery->audio(packet(1, 1000, 9), t0);  // needs the room of three 400-sample packets
    main.run();
    using P = std::pair<std::uint8_t, std::uint8_t>;
    EXPECT_EQ(sourcesAndMarkers(), (std::vector<P>{{1, 3}, {1, 4}, {1, 5}, {1, 6}, {1, 7}, {0, 50}, {1, 9}}));
    EXPECT_EQ(delivery->droppedSampleBytes(1), 3u * 800u);
}

// An Opus packet (source byte plus 0x80) counts as the 20 ms (640 sample bytes) it
// stands for, and belongs to its source when one source's packets are removed.
TEST_F(DeliveryFixture, OpusPacketsCountAsTheirDurationForTheirSource) {
    auto opus = [](std::uint8_t source, std::uint8_t marker) { return Bytes{std::uint8_t(0x80 | source), marker}; };
    for (std::uint8_t i = 0; i < 10; ++i) delivery->audio(opus(1, i), t0);  // 200 ms: nothing dropped
    delivery->audio(opus(0, 40), t0);
    delivery->audio(opus(1, 10), t0);  // 220 ms of the microphone: its oldest goes
    delivery->audio(packet(0, 10, 41), t0);
    delivery->removePackets(0);  // system sound, PCM and Opus alike
    main.run();
    std::vector<std::uint8_t> markers;
    for (const auto& [source, marker] : sourcesAndMarkers()) {
        EXPECT_EQ(source, 0x81);
        markers.push_back(marker);
    }
    EXPECT_EQ(markers, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(delivery->droppedSampleBytes(1), 640u);
}

TEST_F(DeliveryFixture, RemovePacketsDropsOnlyThatSource) {
    delivery->audio(packet(0, 10, 1), t0);
    delivery->audio(packet(1, 10, 2), t0);
    delivery->audio(packet(0, 10, 3), t0);
    delivery->removePackets(0);
    main.run();
    using P = std::pair<std::uint8_t, std::uint8_t>;
    EXPECT_EQ(sourcesAndMarkers(), (std::vector<P>{{1, 2}}));
}

TEST_F(DeliveryFixture, DropsPacketsAfterDeactivation) {
    delivery->deactivate();
    delivery->audio(packet(0, 10), t0);
    main.run();
    EXPECT_TRUE(batches.empty());
    EXPECT_FALSE(delivery->isActive());
}

TEST_F(DeliveryFixture, PostedBatchIsNotConsumedAfterDeactivation) {
    delivery->audio(packet(1, 10), t0);
    delivery->deactivate();
    // run() returns how many handlers it executed, so a result above zero proves that the hand-off
    // had been posted before deactivate().
    EXPECT_GT(main.run(), 0u);     // the hand-off ran ...
    EXPECT_TRUE(batches.empty());  // ... and consumed nothing
}

TEST_F(DeliveryFixture, APendingHandOffKeepsTheDeliveryAlive) {
    std::weak_ptr<CaptureDelivery> weak = delivery;
    delivery->audio(packet(0, 10, 7), t0);
    delivery.reset();
    // The fixture's reference is gone, so what still owns the object is the queued hand-off; it
    // lets go once run() has executed it.
    EXPECT_FALSE(weak.expired());
    main.run();
    EXPECT_TRUE(weak.expired());
    ASSERT_EQ(batches.size(), 1u);
}

// Two capture threads feed the delivery while the main executor drains it:
// each source's packets arrive in order, none twice, and the last ones arrive.
TEST_F(DeliveryFixture, ConcurrentSourcesKeepTheirOrder) {
    constexpr int perSource = 2000;
    // Keeps run() from returning whenever the queue is empty between two packets.
    auto work = boost::asio::make_work_guard(main);
    std::thread runner([&] { main.run(); });
    {
        std::jthread system([&] {
            for (int i = 0; i < perSource; ++i)
                delivery->audio(packet(0, 10, static_cast<std::uint8_t>(i)), t0 + i * 1ns);
        });
        std::jthread mic([&] {
            for (int i = 0; i < perSource; ++i)
                delivery->audio(packet(1, 10, static_cast<std::uint8_t>(i)), t0 + i * 1ns);
        });
    }
    // Both jthreads have joined at the end of the block above, so every packet is in. run() can
    // now finish the pending hand-offs and return, and after join() `batches` is read without a
    // lock.
    work.reset();
    runner.join();
    for (std::uint8_t source : {0, 1}) {
        std::vector<ContinuousClock::time_point> seen;
        for (const auto& batch : batches) {
            for (const auto& p : batch) {
                if (p.bytes[0] == source) seen.push_back(p.capturedAt);
            }
        }
        ASSERT_FALSE(seen.empty());
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << "source " << int(source);
        EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end()) << "duplicate, source " << int(source);
        // Each source sends 2,000 × 20 = 40,000 sample bytes, so older packets may be dropped when
        // the runner falls behind. The count is therefore not checked, but the newest packet must
        // arrive.
        EXPECT_EQ(seen.back(), t0 + (perSource - 1) * 1ns);
    }
}

}  // namespace
}  // namespace vantorel
