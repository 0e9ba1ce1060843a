#pragma once
// How errors travel: as exceptions. A CoreError carries its user-facing text;
// any other exception describes itself with what(). Cancellation is its own
// kind (`Cancelled`, or Asio's operation_aborted) and is never shown to a user.
#include <exception>
#include <string>

namespace vantorel {

struct Cancelled : std::exception {
    const char* what() const noexcept override { return "Cancelled."; }
};

// True when `error` reports a cancellation rather than a failure.
bool isCancellation(const std::exception_ptr& error) noexcept;

// The one text a user is shown for `error`.
std::string errorDescription(const std::exception_ptr& error);

}  // namespace vantorel
