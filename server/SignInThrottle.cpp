#include "server/SignInThrottle.h"

#include "core/crypto/Ascii.h"

#include <algorithm>
#include <utility>

namespace vantorel::server {

namespace {

std::string emailKey(std::string_view email) { return asciiLower(email); }

}  // namespace

SignInThrottle::Slot::Slot(SignInThrottle* owner, std::string address) : owner_(owner), address_(std::move(address)) {}

// Clearing the source's owner makes its destructor do nothing, so the place is given back once. A
// Slot must not outlive its throttle.
SignInThrottle::Slot::Slot(Slot&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), address_(std::move(other.address_)) {}

SignInThrottle::Slot::~Slot() {
    if (owner_) owner_->release(address_);
}

SignInThrottle::SignInThrottle(Settings settings) : settings_(settings) {}

// With a threshold of 5, a first wait of 1 s and a maximum of 60 s, 4 failures give 0, 5 give 1 s,
// 7 give 4 s and 11 give 60 s. Stopping at the maximum also keeps the doubling from overflowing.
std::chrono::milliseconds SignInThrottle::delayAfter(std::size_t failures) const {
    if (failures < settings_.failuresBeforeBackoff) return std::chrono::milliseconds(0);
    auto delay = settings_.backoff;
    for (std::size_t i = settings_.failuresBeforeBackoff; i < failures && delay < settings_.backoffMax; ++i) delay *= 2;
    return std::min(delay, settings_.backoffMax);
}

std::variant<SignInThrottle::Slot, SignInThrottle::Refused> SignInThrottle::admit(std::string_view email,
                                                                                  std::string_view address,
                                                                                  Clock::time_point now) {
    std::scoped_lock lock(mutex_);
    Clock::time_point blockedUntil{};
    // The later of the e-mail and address blocks applies.
    if (auto it = byEmail_.find(emailKey(email)); it != byEmail_.end()) blockedUntil = it->second.blockedUntil;
    if (auto it = byAddress_.find(std::string(address)); it != byAddress_.end()) {
        blockedUntil = std::max(blockedUntil, it->second.blockedUntil);
    }
    if (blockedUntil > now) {
        // Rounded up, so that 1.2 s is reported as 2 and a client that waits as told is not
        // refused by the same block.
        const auto wait = std::chrono::ceil<std::chrono::seconds>(blockedUntil - now);
        return Refused{Refused::Reason::backoff, std::max(wait, std::chrono::seconds(1))};
    }
    // The lookup creates a zero entry for a new address. The refusals below erase it again, so
    // refused addresses do not pile up in the map.
    auto& byAddress = pendingByAddress_[std::string(address)];
    if (byAddress >= settings_.maxPendingPerAddress) {
        if (byAddress == 0) pendingByAddress_.erase(std::string(address));
        return Refused{Refused::Reason::addressBusy, std::chrono::seconds(1)};
    }
    if (pending_ >= settings_.maxPending) {
        if (byAddress == 0) pendingByAddress_.erase(std::string(address));
        return Refused{Refused::Reason::busy, std::chrono::seconds(1)};
    }
    ++byAddress;
    ++pending_;
    return Slot(this, std::string(address));
}

std::size_t SignInThrottle::pending() const {
    std::scoped_lock lock(mutex_);
    return pending_;
}

void SignInThrottle::release(const std::string& address) {
    std::scoped_lock lock(mutex_);
    --pending_;
    auto it = pendingByAddress_.find(address);
    if (it != pendingByAddress_.end() && --it->second == 0) pendingByAddress_.erase(it);
}

// The caller must hold mutex_. Making room before a new key is inserted keeps the map from growing
// past maxTracked.
void SignInThrottle::record(FailureMap& map, std::string key, Clock::time_point now) {
    if (map.size() >= settings_.maxTracked && !map.contains(key)) {
        // Forget what no longer blocks anyone and would have been forgiven; if
        // that frees nothing, the stalest record.
        std::erase_if(map, [&](const auto& entry) {
            return entry.second.blockedUntil <= now && now - entry.second.last >= settings_.backoffMax;
        });
        if (map.size() >= settings_.maxTracked) {
            map.erase(std::min_element(map.begin(), map.end(),
                                       [](const auto& a, const auto& b) { return a.second.last < b.second.last; }));
        }
    }
    // The wait still owed is added to the longest one, so the quiet spell counts from the end of
    // the block: after a 2 s wait with a 60 s maximum, 62 s must pass since the last failure.
    auto& failures = map[std::move(key)];
    // A quiet spell as long as the longest wait forgives earlier failures.
    if (failures.count > 0 && now - failures.last >= settings_.backoffMax + delayAfter(failures.count)) {
        failures = Failures{};
    }
    ++failures.count;
    failures.last = now;
    failures.blockedUntil = now + delayAfter(failures.count);
}

void SignInThrottle::failed(std::string_view email, std::string_view address, Clock::time_point now) {
    std::scoped_lock lock(mutex_);
    record(byEmail_, emailKey(email), now);
    record(byAddress_, std::string(address), now);
}

// The address record stays, so signing in to one account does not wipe out failures made against
// others from the same address.
void SignInThrottle::succeeded(std::string_view email) {
    std::scoped_lock lock(mutex_);
    byEmail_.erase(emailKey(email));
}

}  // namespace vantorel::server
