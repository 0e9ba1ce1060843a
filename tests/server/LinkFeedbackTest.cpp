// The feedback loop end to end on loopback: the app's HostConnection and CaptureOutput (x264)
// sharing a changing screen through the real server to a helper that reads at 1 Mbit/s from a
// small receive buffer (a slow link, as far as the server's TCP can tell). With link reports
// the host's bit rate comes down under the helper's rate; a host that does not ask for them
// keeps the fixed rate (and the server sends none).
#include "app/capture/screen/FrameGenerator.h"
#include "app/capture/video/CaptureOutput.h"
#include "core/connection/HostConnection.h"
#include "core/models/RateController.h"
#include "tests/server/ServerFixture.h"
#include "tests/support/IoThread.h"
#include "tests/support/ShapedLink.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace vantorel::server::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class LinkFeedback : public ServerFixture {
protected:
    struct Sample {
        double at;         // seconds since sharing began
        int target;        // the steered bit rate (0: not engaged)
        double sent;       // bits/s the host's encoder handed to the connection since the last sample
        double received;   // bits/s the helper read
    };

    void SetUp() override {
        ServerFixture::SetUp();
        startServer(defaultConfig());
        token_ = deviceToken();
        network_ = std::make_unique<test::IoThread>("link.net");
    }

    // The server on the rig's server side; the host (its network thread) and the helper on its
    // client side, reaching the server as 127.0.0.1:port through the link.
    void useLink(const vantorel::testing::LinkShape& down, const vantorel::testing::LinkShape& up) {
        link_ = std::make_unique<vantorel::testing::ShapedLink>(down, up);
        ServerConfig config = defaultConfig();
        config.listenAddress = vantorel::testing::ShapedLink::serverAddress;
        link_->onServerSide([&] { startServer(config); });
        link_->forwardToServer(port());
        link_->onClientSide([&] {
            token_ = deviceToken();
            network_ = std::make_unique<test::IoThread>("link.net");  // its thread is on that side
        });
    }

    void TearDown() override {
        feeder_ = {};
        if (output_) output_->teardown();
        output_.reset();
        reader_.request_stop();
        if (connection_) {
            // Ending the session closes the helper's socket, which ends the reader's wait.
            main_.run(connection_->end());
            connection_.reset();
        }
        reader_ = {};
        if (network_) network_->stop();
        main_.stop();
        ServerFixture::TearDown();
        link_.reset();
    }

    // Starts a session shared with a helper reading `helperRate` bits/s.
    void share(bool linkReports, double helperRate) {
        ConnectionOptions options;
        options.linkReports = linkReports;
        connection_ = std::make_unique<HostConnection>(network_->executor(),
                                                       "http://127.0.0.1:" + std::to_string(port()), options);
        auto stream = connection_->events();
        boost::asio::co_spawn(
            main_.executor(),
            [this, stream]() -> boost::asio::awaitable<void> {
                for (;;) {
                    std::optional<HostEvent> event = co_await stream->next();
                    std::lock_guard lock(mutex_);
                    if (!event) co_return;
                    if (const auto* created = event->get<HostEvent::Created>()) credentials_ = created->credentials;
                    if (const auto* c = event->get<HostEvent::Connection>())
                        connected_ = c->state == ConnectionState::connected;
                    if (const auto* q = event->get<HostEvent::LinkQuality>()) lowered_.push_back(q->lowered);
                    changed_.notify_all();
                }
            },
            boost::asio::detached);
        main_.run(connection_->start(token_));
        {
            std::unique_lock lock(mutex_);
            ASSERT_TRUE(changed_.wait_for(lock, 10s, [&] { return credentials_ && connected_; }));
        }
        std::shared_ptr<TestSocket> helper;
        if (link_) {
            link_->onClientSide([&] { helper = std::shared_ptr<TestSocket>(helperSocket(*credentials_)); });
        } else {
            helper = std::shared_ptr<TestSocket>(helperSocket(*credentials_));
            helper->setReceiveBuffer(16 * 1024);
        }
        helperRate_ = helperRate;
        reader_ = std::jthread([this, helper](std::stop_token stop) {
            auto began = Clock::now();
            std::uint64_t bytes = 0;
            double rate = helperRate_.load();
            while (!stop.stop_requested()) {
                // A read that times out closes the socket: wait long (the session's end ends it).
                auto message = helper->read(10s);
                if (!message) return;
                if (helperRate_.load() != rate) {
                    // A step of the link: paced afresh from now.
                    rate = helperRate_.load();
                    began = Clock::now();
                    bytes = 0;
                }
                bytes += message->data.size();
                received_ += message->data.size();
                if (rate <= 0) continue;  // the link itself is the limit
                // Reads no faster than the link: the rest waits in the kernel's buffers.
                const auto due = began + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(bytes * 8.0 / rate));
                while (!stop.stop_requested() && Clock::now() < due) std::this_thread::sleep_for(5ms);
            }
        });
        main_.run(connection_->setSharing(false, false, "rev-1"));

        CaptureOutput::Settings settings;
        settings.steering = connection_->videoSteering();
        settings.directVideo = [this](Bytes unit, ContinuousClock::time_point at) {
            sent_ += unit.size();
            connection_->submitVideo(std::move(unit), at);
        };
        output_ = CaptureOutput::create(
            main_.executor(), [](Bytes, ContinuousClock::time_point) -> boost::asio::awaitable<void> { co_return; },
            nullptr, nullptr, settings);
        feeder_ = std::jthread([this](std::stop_token stop) {
            FrameGenerator generator(640, 360, 6);
            ScreenSample first;
            first.status = FrameStatus::started;
            first.frame = generator.pattern(0);
            output_->receiveScreenSample(first);
            for (int step = 1; !stop.stop_requested() && step < 30 * 60; ++step) {
                std::this_thread::sleep_for(33ms);
                ScreenSample s;
                s.status = FrameStatus::complete;
                s.frame = generator.pattern(step);
                if (s.frame) output_->receiveScreenSample(s);
            }
        });
        began_ = Clock::now();
    }

    // Samples every half second until `done` holds for the samples so far, at most `limit`.
    bool follow(const std::function<bool(const std::vector<Sample>&)>& done, std::chrono::seconds limit) {
        auto& sentBefore = sentBefore_;
        auto& receivedBefore = receivedBefore_;
        auto& last = lastSample_;
        if (last == Clock::time_point{}) last = Clock::now();
        while (Clock::now() - began_ < limit) {
            std::this_thread::sleep_for(500ms);
            const auto now = Clock::now();
            const double seconds = std::chrono::duration<double>(now - last).count();
            const std::uint64_t sent = sent_.load(), received = received_.load();
            const VideoSteering::Target target = connection_->videoSteering()->target();
            samples.push_back({std::chrono::duration<double>(now - began_).count(), target.engaged ? target.bitRate : 0,
                               (sent - sentBefore) * 8.0 / seconds, (received - receivedBefore) * 8.0 / seconds});
            sentBefore = sent;
            receivedBefore = received;
            last = now;
            if (done(samples)) return true;
        }
        return false;
    }

    void print(const char* title) const {
        std::printf("%s\n   t s   target kbit/s   host sent kbit/s   helper got kbit/s\n", title);
        for (const Sample& s : samples)
            std::printf("%6.1f %12d %16.0f %18.0f\n", s.at, s.target / 1000, s.sent / 1000, s.received / 1000);
    }

    // Mean of `field` over the samples of the last `seconds`.
    double recent(double Sample::*field, double seconds) const {
        double sum = 0;
        int n = 0;
        for (auto it = samples.rbegin(); it != samples.rend() && samples.back().at - it->at < seconds; ++it) {
            sum += (*it).*field;
            ++n;
        }
        return n ? sum / n : 0;
    }

    std::vector<bool> lowered() {
        std::lock_guard lock(mutex_);
        return lowered_;
    }

    std::vector<Sample> samples;

private:
    std::vector<bool> lowered_;  // guarded by mutex_
    std::string token_;
    test::IoThread main_{"link.main"};
    std::unique_ptr<vantorel::testing::ShapedLink> link_;
    std::unique_ptr<test::IoThread> network_;
    std::unique_ptr<HostConnection> connection_;
    std::shared_ptr<CaptureOutput> output_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<SessionCredentials> credentials_;
    bool connected_ = false;
    std::atomic<std::uint64_t> sent_{0};

protected:
    std::atomic<double> helperRate_{0};  // bits/s the helper reads; may change during a run

private:
    std::atomic<std::uint64_t> received_{0};
    Clock::time_point began_;
    std::uint64_t sentBefore_ = 0;
    std::uint64_t receivedBefore_ = 0;
    Clock::time_point lastSample_{};
    std::jthread reader_;
    std::jthread feeder_;
};

constexpr double helperLink = 1'000'000;

TEST_F(LinkFeedback, TheHostsBitRateComesUnderASlowHelpersRate) {
    share(true, helperLink);
    const bool under = follow(
        [&](const std::vector<Sample>& s) {
            return s.size() >= 4 && s.back().target > 0 && s.back().target < helperLink &&
                   recent(&Sample::sent, 1.6) < 1.3 * helperLink;
        },
        20s);
    print("1 Mbit/s helper, link reports");
    EXPECT_TRUE(under) << "the host's rate did not come under the helper's";
    const std::vector<bool> told = lowered();
    ASSERT_FALSE(told.empty());
    EXPECT_TRUE(told.front()) << "the host was told that quality was lowered";
}

TEST_F(LinkFeedback, AHostWithoutReportsKeepsTheFixedRate) {
    share(false, helperLink);
    follow([](const std::vector<Sample>& s) { return s.size() >= 4; }, 10s);
    print("1 Mbit/s helper, no link reports (a host without the capability)");
    for (const Sample& s : samples) EXPECT_EQ(s.target, 0) << "never steered";
    EXPECT_GT(recent(&Sample::sent, 1.1), 2 * helperLink) << "the fixed rate, whatever the helper gets";
}

// The same on the shaped link (network namespaces, wirefilter: the kernel's own TCP with a
// 1 Mbit/s bottleneck, 20 ms each way, a 64 KiB buffer), with the helper reading as fast as it
// can: the host's rate comes under the link's within seconds and stays there.
class ShapedLinkFeedback : public LinkFeedback {
protected:
    void SetUp() override {
        if (auto why = vantorel::testing::ShapedLink::unavailable()) GTEST_SKIP() << *why;
        ServerFixture::SetUp();
        useLink({1, 20ms, 0ms, 0, 64 * 1024}, {50, 5ms, 0ms, 0, 256 * 1024});
    }
};

TEST_F(ShapedLinkFeedback, OnAOneMegabitLinkTheHostsRateComesUnderIt) {
    share(true, 0);
    const bool under = follow(
        [&](const std::vector<Sample>& s) {
            return s.size() >= 6 && s.back().target > 0 && s.back().target < helperLink &&
                   recent(&Sample::sent, 2.1) < helperLink;
        },
        20s);
    print("1 Mbit/s shaped link, link reports");
    EXPECT_TRUE(under) << "the host's rate did not come under the link's";
}

}  // namespace
}  // namespace vantorel::server::testing
