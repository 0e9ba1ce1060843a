/*
 * Converts the account calls' request and reply records and the HTTP error body to and from
 * Boost.JSON objects. Each decoder first requires an object, then reads its members through the
 * strict json_fields readers, which throw DecodingError with the path they are given.
 */
#include "core/wire/HttpBodies.h"

#include "core/wire/JsonFields.h"

namespace vantorel::wire {

namespace f = json_fields;
namespace json = boost::json;

DeviceCodeExchange DeviceCodeExchange::fromJson(const json::value& v, std::string_view path) {
    const auto& o = f::object(v, path);
    return DeviceCodeExchange{f::string(o, "code", path), f::string(o, "verifier", path)};
}

json::object DeviceCodeExchange::toJson() const { return json::object{{"code", code}, {"verifier", verifier}}; }

DeviceTokenReply DeviceTokenReply::fromJson(const json::value& v, std::string_view path) {
    return DeviceTokenReply{f::string(f::object(v, path), "token", path)};
}

json::object DeviceTokenReply::toJson() const { return json::object{{"token", token}}; }

AccountReply AccountReply::fromJson(const json::value& v, std::string_view path) {
    const auto& user = f::member(f::object(v, path), "user", path);
    // A null `user` is a valid answer and leaves `email` empty, while a missing `user` has already
    // thrown in f::member. With the default path, a fault in the nested object is reported under
    // "reply.user".
    if (user.is_null()) return AccountReply{};
    const std::string userPath = std::string(path) + ".user";
    return AccountReply{f::string(f::object(user, userPath), "email", userPath)};
}

json::object AccountReply::toJson() const {
    json::object o;
    if (email) {
        o["user"] = json::object{{"email", *email}};
    } else {
        o["user"] = nullptr;
    }
    return o;
}

HttpErrorBody HttpErrorBody::fromJson(const json::value& v, std::string_view path) {
    return HttpErrorBody{f::string(f::object(v, path), "error", path)};
}

json::object HttpErrorBody::toJson() const { return json::object{{"error", error}}; }

}  // namespace vantorel::wire
