#pragma once
// CoreError: the core library's error. Each case has one fixed user-facing
// description; what the user sees of a failure is that text.
#include <exception>
#include <string>

namespace vantorel {

class CoreError : public std::exception {
public:
    enum class Kind {
        protocolError,  // carries a short server or protocol code
        http,           // carries an HTTP status, 0 when the reply was not HTTP
        invalidServer,
        invalidCredentials,
        invalidMessage,
        pendingLimit,
        disconnected,
        timeout,
    };

    static CoreError protocolError(std::string code);
    static CoreError http(int status);
    static CoreError invalidServer() { return CoreError(Kind::invalidServer); }
    static CoreError invalidCredentials() { return CoreError(Kind::invalidCredentials); }
    static CoreError invalidMessage() { return CoreError(Kind::invalidMessage); }
    static CoreError pendingLimit() { return CoreError(Kind::pendingLimit); }
    static CoreError disconnected() { return CoreError(Kind::disconnected); }
    static CoreError timeout() { return CoreError(Kind::timeout); }

    Kind kind() const noexcept { return kind_; }
    // The protocol code of `protocolError`; empty for every other case.
    const std::string& code() const noexcept { return code_; }
    // The status of `http`; 0 for every other case.
    int status() const noexcept { return status_; }

    // The fixed user-facing text of the case.
    const std::string& errorDescription() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    friend bool operator==(const CoreError& a, const CoreError& b) noexcept {
        return a.kind_ == b.kind_ && a.code_ == b.code_ && a.status_ == b.status_;
    }

private:
    explicit CoreError(Kind kind, std::string code = {}, int status = 0);

    Kind kind_;
    std::string code_;
    int status_;
    std::string description_;
};

}  // namespace vantorel
