/*
 * Gathers field assignments into one set and hands it to the observers from a posted handler.
 * changed() counts and marks the field, then posts deliver() unless one is already on its way;
 * deliver() takes the set and calls each observer with it. Subscriptions and posted handlers hold
 * the shared State only weakly.
 */
#include "app/model/ChangeNotifier.h"

#include <boost/asio/post.hpp>

#include <utility>
#include <vector>

namespace vantorel {

// While a delivery runs, its handler also owns this state, so an observer may destroy the notifier
// during its call.
struct ChangeNotifier::State {
    explicit State(boost::asio::any_io_executor e) : executor(std::move(e)) {}

    boost::asio::any_io_executor executor;
    std::map<std::uint64_t, std::shared_ptr<Observer>> observers;
    // Starts at 1, which leaves 0 to mean a subscription without an observer.
    std::uint64_t nextId = 1;
    ModelChanges pending;
    // True from the post until deliver() starts; it limits the queue to one handler for a burst of
    // changes.
    bool scheduled = false;
    std::array<std::uint64_t, modelFieldCount> counts{};
};

ChangeNotifier::Subscription::Subscription(std::weak_ptr<void> state, std::uint64_t id)
    : state_(std::move(state)), id_(id) {}

ChangeNotifier::Subscription::Subscription(Subscription&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

ChangeNotifier::Subscription& ChangeNotifier::Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        // The observer held so far is removed first; otherwise it would stay registered with no
        // handle left to cancel it.
        cancel();
        state_ = std::move(other.state_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

ChangeNotifier::Subscription::~Subscription() { cancel(); }

void ChangeNotifier::Subscription::cancel() {
    if (auto state = std::static_pointer_cast<ChangeNotifier::State>(state_.lock())) {
        // An observer may cancel itself while running: deliver() holds its own pointer to the
        // function. Erasing an unknown id does nothing.
        state->observers.erase(id_);
    }
    state_.reset();
    id_ = 0;
}

ChangeNotifier::ChangeNotifier(boost::asio::any_io_executor executor)
    : state_(std::make_shared<State>(std::move(executor))) {}

ChangeNotifier::~ChangeNotifier() = default;

ChangeNotifier::Subscription ChangeNotifier::observe(Observer observer) {
    const std::uint64_t id = state_->nextId++;
    state_->observers.emplace(id, std::make_shared<Observer>(std::move(observer)));
    return Subscription(std::weak_ptr<State>(state_), id);
}

void ChangeNotifier::changed(ModelField field) {
    ++state_->counts[static_cast<std::size_t>(field)];
    state_->pending.insert(field);
    if (state_->scheduled) {
        return;
    }
    state_->scheduled = true;
    std::weak_ptr<State> weak = state_;
    boost::asio::post(state_->executor, [weak] {
        if (auto state = weak.lock()) {
            deliver(state);
        }
    });
}

std::uint64_t ChangeNotifier::changeCount(ModelField field) const {
    return state_->counts[static_cast<std::size_t>(field)];
}

void ChangeNotifier::deliver(const std::shared_ptr<State>& state) {
    // The flag and the set are reset before the observers run, so a change made by one of them
    // posts a new delivery.
    state->scheduled = false;
    const ModelChanges changes = std::exchange(state->pending, ModelChanges{});
    if (changes.empty()) {
        return;
    }
    // Observers may subscribe, cancel or change fields while being called: call a copy of the
    // list, skipping those cancelled meanwhile. Changes they make go out in the next turn.
    std::vector<std::pair<std::uint64_t, std::shared_ptr<Observer>>> observers(state->observers.begin(),
                                                                               state->observers.end());
    for (const auto& [id, observer] : observers) {
        if (state->observers.contains(id) && *observer) {
            (*observer)(changes);
        }
    }
}

}  // namespace vantorel
