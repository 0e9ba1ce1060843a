/*
 * Turns events into short text and decides how a new event joins the queue that a slow consumer
 * has not emptied. Most events are simply appended, while snapshots and reconnecting changes first
 * remove queued state they make out of date. HostConnection passes enqueue to its EventStream, so
 * these rules shape what the consumer sees.
 */
#include "core/connection/HostEvent.h"

#include <algorithm>
#include <iterator>

namespace vantorel {

namespace {

// Needs an overload that accepts each alternative of HostEvent::Value, since std::visit does not
// compile without one.
struct Describer {
    std::string operator()(const HostEvent::AccountRejected&) const { return "accountRejected"; }
    std::string operator()(const HostEvent::Created& e) const { return "created(" + e.credentials.roomId + ")"; }
    std::string operator()(const HostEvent::Snapshot&) const { return "snapshot"; }
    std::string operator()(const HostEvent::Message& e) const { return "message(" + e.message.id + ")"; }
    std::string operator()(const HostEvent::Ack& e) const { return "ack(" + e.id + ")"; }
    std::string operator()(const HostEvent::Connection& e) const {
        return "connection(" + std::string(connectionStateName(e.state)) + ")";
    }
    std::string operator()(const HostEvent::AudioStopped& e) const {
        std::string source = !e.source ? "none" : (*e.source == AudioSource::system ? "system" : "microphone");
        return "audioStopped(" + source + ", " + e.message + ")";
    }
    std::string operator()(const HostEvent::Warning& e) const { return "warning(" + e.text + ")"; }
    std::string operator()(const HostEvent::Failure& e) const { return "failure(" + e.text + ")"; }
    std::string operator()(const HostEvent::Ended&) const { return "ended"; }
    std::string operator()(const HostEvent::Pointer& e) const {
        return "pointer(" + std::string(wire::typeOf(e.message)) + ")";
    }
    std::string operator()(const HostEvent::Control& e) const {
        if (const auto* end = std::get_if<wire::ControlEnd>(&e.message)) {
            return "controlEnd(" + std::string(wire::toString(end->reason)) + ")";
        }
        // Gives the number of events and not their content: three events read as "input(3)".
        if (const auto* input = std::get_if<wire::RemoteInput>(&e.message)) {
            return "input(" + std::to_string(input->events.size()) + ")";
        }
        return "controlRequest";
    }
    std::string operator()(const HostEvent::LinkQuality& e) const {
        return std::string("linkQuality(") + (e.lowered ? "lowered" : "full") + ")";
    }
};

}  // namespace

std::string HostEvent::describe() const { return std::visit(Describer{}, value); }

void HostEvent::enqueue(std::deque<HostEvent>& queue, HostEvent event) {
    const auto isConnection = [](const HostEvent& e) { return e.is<Connection>(); };
    if (event.is<Snapshot>()) {
        // Only the newest snapshot of the current connection waits.
        const auto lastChange = std::find_if(queue.rbegin(), queue.rend(), isConnection).base();
        // base() is the place just after the last connection change, or the start of the queue
        // when there is none. Snapshot, connected, snapshot, message plus a new snapshot becomes
        // snapshot, connected, message, new snapshot.
        queue.erase(std::remove_if(lastChange, queue.end(), [](const HostEvent& e) { return e.is<Snapshot>(); }),
                    queue.end());
    } else if (const auto* change = event.get<Connection>(); change && change->state == ConnectionState::reconnecting) {
        // Finds the earliest waiting loss. A second one is merged below, so the queue holds at
        // most one. For example, reconnecting, connected, snapshot, message followed by
        // reconnecting leaves reconnecting, message.
        const auto down = std::find_if(queue.begin(), queue.end(), [](const HostEvent& e) {
            const auto* c = e.get<Connection>();
            return c && c->state == ConnectionState::reconnecting;
        });
        if (down != queue.end()) {
            // The consumer has yet to see the first loss: what happened after it up to
            // this one is state it would overwrite at once.
            queue.erase(std::remove_if(std::next(down), queue.end(),
                                       [](const HostEvent& e) { return e.is<Snapshot>() || e.is<Connection>(); }),
                        queue.end());
            // The new event is not queued, as the waiting one already says the same.
            return;
        }
    }
    queue.push_back(std::move(event));
}

}  // namespace vantorel
