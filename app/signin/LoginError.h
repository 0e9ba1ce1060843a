#pragma once
// LoginError: a browser sign-in failure with the text the user is shown.
#include <exception>
#include <string>

namespace vantorel {

class LoginError : public std::exception {
public:
    // The secure random source failed.
    static LoginError randomSourceFailed();
    // The callback listener is up but has no port.
    static LoginError callbackUnavailable();
    // The browser could not be asked to open the sign-in page.
    static LoginError browserUnavailable();
    // No valid callback arrived in time.
    static LoginError timedOut();

    const std::string& errorDescription() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    friend bool operator==(const LoginError& a, const LoginError& b) noexcept {
        return a.description_ == b.description_;
    }

private:
    explicit LoginError(std::string description) : description_(std::move(description)) {}

    std::string description_;
};

}  // namespace vantorel
