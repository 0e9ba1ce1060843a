/*
 * Turns an error's kind, code and status into its user-facing sentence once, at construction, so
 * what() can later return a pointer into the stored string without building anything.
 */
#include "core/models/CoreError.h"

#include "core/wire/Protocol.h"

namespace vantorel {
namespace {

std::string describe(CoreError::Kind kind, const std::string& code, int status) {
    switch (kind) {
    case CoreError::Kind::protocolError:
        // The draining code alone gets a sentence that tells the user to retry; every other code
        // is appended unchanged.
        if (code == wire::httpDraining) {
            return "The server is not starting new sessions right now (it is about to restart). "
                   "Try again in a few minutes.";
        }
        return "The server rejected the request: " + code;
    case CoreError::Kind::http:
        return "Server request failed (HTTP " + std::to_string(status) + ").";
    case CoreError::Kind::invalidServer:
        return "Use an HTTPS server URL (HTTP is allowed on localhost), with no path, credentials, "
               "query, or fragment.";
    case CoreError::Kind::invalidCredentials:
        return "The server returned invalid session credentials.";
    case CoreError::Kind::invalidMessage:
        return "Messages must not be empty or exceed 16,384 UTF-8 bytes.";
    case CoreError::Kind::pendingLimit:
        return "Too many messages are awaiting confirmation. Wait for the connection to recover.";
    case CoreError::Kind::disconnected:
        return "Disconnected.";
    case CoreError::Kind::timeout:
        return "The connection timed out.";
    }
    // The switch has no default, so a compiler with switch warnings on can point out a newly added
    // Kind; without its own case, that kind's text would be empty.
    return {};
}

}  // namespace

// Members initialize in declaration order, and describe() reads the first three, so description_
// must stay declared last.
CoreError::CoreError(Kind kind, std::string code, int status)
    : kind_(kind), code_(std::move(code)), status_(status), description_(describe(kind_, code_, status_)) {}

CoreError CoreError::protocolError(std::string code) { return CoreError(Kind::protocolError, std::move(code)); }

CoreError CoreError::http(int status) { return CoreError(Kind::http, {}, status); }

}  // namespace vantorel
