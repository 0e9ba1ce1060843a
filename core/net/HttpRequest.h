#pragma once
// One HTTP/1.1 request for NetClient::request, and its reply.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantorel {

struct HttpRequest {
    std::string method = "GET";
    /// Absolute "http" or "https" URL; the target sent is its path and query.
    std::string url;
    /// Extra header fields (name, value). Host, Content-Length and User-Agent are added
    /// by the client; a "Content-Type" here is sent as given.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    /// Per-request limit; the client's own limits (NetLimits) apply as well, the
    /// shorter one wins.
    std::chrono::milliseconds timeout{60'000};
};

struct HttpResponse {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    /// The first header field with this name (case-insensitive), if any.
    std::optional<std::string> header(std::string_view name) const;
};

}  // namespace vantorel
