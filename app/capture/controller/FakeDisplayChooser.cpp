/*
 * Keeps the latest callback until choose(), cancel() or dismiss() uses it up.
 */
#include "app/capture/controller/FakeDisplayChooser.h"

#include <utility>

namespace vantorel {

void FakeDisplayChooser::present(const DisplayChoice& choice, std::function<void(std::optional<std::size_t>)> done) {
    presented.push_back(choice);
    done_ = std::move(done);
}

void FakeDisplayChooser::dismiss() {
    ++dismissals;
    done_ = nullptr;
}

void FakeDisplayChooser::choose(std::size_t index) {
    // Cleared before it runs, so the callback sees showing() as false and may call present()
    // again.
    if (auto done = std::exchange(done_, nullptr)) done(index);
}

void FakeDisplayChooser::cancel() {
    if (auto done = std::exchange(done_, nullptr)) done(std::nullopt);
}

}  // namespace vantorel
