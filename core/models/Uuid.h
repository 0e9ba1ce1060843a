#pragma once
// Random identifiers: version-4 UUIDs from OpenSSL's secure random source.
#include <string>

namespace vantorel {

// A new random UUID in canonical form: 36 characters, upper-case hex with hyphens.
std::string newUuid();

}  // namespace vantorel
