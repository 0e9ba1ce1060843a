#include "core/connection/HostEvent.h"

namespace vantorel {

namespace {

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
};

}  // namespace

std::string HostEvent::describe() const { return std::visit(Describer{}, value); }

}  // namespace vantorel
