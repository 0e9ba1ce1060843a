// ChangeNotifier: how AppModel tells its views that published fields were assigned.
//
// Every assignment of a published field, also of an equal value, counts at once in that
// field's change counter (changeCount) and marks the field. Once per executor turn the
// observers are then called with the set of fields assigned since the previous call. A view
// re-reads what it shows: all fields, or only those in the set. So a burst of assignments in one
// model step costs one repaint, and an observer never runs inside a model operation: it may read
// the model and call its actions freely. A Qt view re-reads and updates its widgets; the
// terminal view redraws its lines.
//
// Thread affinity: the executor given at construction (the main executor) only, observers
// included. Lifetime: a Subscription ends its observer when destroyed or cancelled; it may
// outlive the notifier. A notification still queued when the notifier goes is dropped.
#pragma once

#include "app/model/ModelField.h"

#include <boost/asio/any_io_executor.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace vantorel {

class ChangeNotifier {
public:
    using Observer = std::function<void(const ModelChanges& changes)>;

    class Subscription {
    public:
        Subscription() = default;
        Subscription(Subscription&& other) noexcept;
        Subscription& operator=(Subscription&& other) noexcept;
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;
        ~Subscription();

        /// Stops the observer; later notifications no longer reach it.
        void cancel();

    private:
        friend class ChangeNotifier;
        Subscription(std::weak_ptr<void> state, std::uint64_t id);

        std::weak_ptr<void> state_;
        std::uint64_t id_ = 0;
    };

    explicit ChangeNotifier(boost::asio::any_io_executor executor);
    ~ChangeNotifier();
    ChangeNotifier(const ChangeNotifier&) = delete;
    ChangeNotifier& operator=(const ChangeNotifier&) = delete;

    /// Adds an observer; it is first called at the next notification.
    [[nodiscard]] Subscription observe(Observer observer);

    /// Records an assignment of `field` and schedules a notification for this turn.
    void changed(ModelField field);

    /// How many times `field` was assigned since construction.
    std::uint64_t changeCount(ModelField field) const;

private:
    struct State;
    static void deliver(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
};

}  // namespace vantorel
