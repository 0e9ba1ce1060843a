#pragma once
// Parsing a reply body as JSON for the account calls.
#include <boost/json/value.hpp>
#include <string_view>

namespace vantorel {

// The body as JSON; throws DecodingError when it is not valid JSON (including
// invalid UTF-8 inside strings). The text never quotes the body.
boost::json::value parseJsonBody(std::string_view body);

}  // namespace vantorel
