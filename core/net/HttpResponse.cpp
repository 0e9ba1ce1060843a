/*
 * Scans the stored fields in order and returns a copy of the value, which outlives the response.
 */
#include "core/net/HttpRequest.h"

#include <boost/beast/core/string.hpp>

namespace vantorel {

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (boost::beast::iequals(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

}  // namespace vantorel
