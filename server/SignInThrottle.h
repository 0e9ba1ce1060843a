// Bounds on password sign-ins: how many checks run at once (in all and per
// client address), and a back-off after repeated failures for one e-mail
// address or from one client address. A check holds a Slot, which gives its
// place back when destroyed, whatever ends the check. Unknown e-mail
// addresses are tracked like known ones, so the answers tell nothing about
// which accounts exist. Thread-safe (one lock, held only inside its calls):
// sign-ins arrive on the connections' strands on every network thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

namespace vantorel::server {

class SignInThrottle {
public:
    using Clock = std::chrono::steady_clock;

    struct Settings {
        std::size_t maxPending = 8;
        std::size_t maxPendingPerAddress = 2;
        // After this many failed sign-ins for one e-mail address, or from one client
        // address, each further attempt waits: `backoff`, doubling with every
        // failure up to `backoffMax`.
        std::size_t failuresBeforeBackoff = 5;
        std::chrono::milliseconds backoff{std::chrono::seconds(1)};
        std::chrono::milliseconds backoffMax{std::chrono::minutes(15)};
        // Failure records kept at most (per kind); the stalest are forgotten first.
        std::size_t maxTracked = 100'000;
    };

    // A running check's place; move-only.
    class Slot {
    public:
        Slot(Slot&& other) noexcept;
        Slot& operator=(Slot&&) = delete;
        ~Slot();

    private:
        friend class SignInThrottle;
        Slot(SignInThrottle* owner, std::string address);
        SignInThrottle* owner_;
        std::string address_;
    };

    struct Refused {
        enum class Reason { busy, addressBusy, backoff } reason = Reason::busy;
        std::chrono::seconds retryAfter{1};
    };

    explicit SignInThrottle(Settings settings);

    std::variant<Slot, Refused> admit(std::string_view email, std::string_view address, Clock::time_point now);
    void failed(std::string_view email, std::string_view address, Clock::time_point now);
    // Clears the e-mail address's failures (not the client address's).
    void succeeded(std::string_view email);

    std::size_t pending() const;

private:
    struct Failures {
        std::size_t count = 0;
        Clock::time_point blockedUntil{};
        Clock::time_point last{};
    };
    using FailureMap = std::unordered_map<std::string, Failures>;

    void release(const std::string& address);
    void record(FailureMap& map, std::string key, Clock::time_point now);
    std::chrono::milliseconds delayAfter(std::size_t failures) const;

    Settings settings_;
    mutable std::mutex mutex_;
    std::size_t pending_ = 0;
    std::unordered_map<std::string, std::size_t> pendingByAddress_;
    FailureMap byEmail_;
    FailureMap byAddress_;
};

}  // namespace vantorel::server
