/*
 * Turns Boost.JSON's error code into a DecodingError, so callers meet one exception type; an empty
 * body fails too.
 */
#include "core/account/JsonBody.h"

#include <boost/json/parse.hpp>

#include "core/wire/DecodingError.h"

namespace vantorel {

boost::json::value parseJsonBody(std::string_view body) {
    boost::system::error_code ec;
    boost::json::value value = boost::json::parse(body, ec);
    if (ec) throw DecodingError("reply: not valid JSON (" + ec.message() + ")");
    return value;
}

}  // namespace vantorel
