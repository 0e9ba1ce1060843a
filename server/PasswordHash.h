// Password hashing for accounts: PBKDF2-HMAC-SHA256 (OpenSSL) with a random
// 16-byte salt, stored as "pbkdf2-sha256$<iterations>$<salt>$<hash>" (base64url).
// Pure functions; thread-safe. Hashing is deliberately slow: call it off the
// network thread (the server runs it on its key-derivation thread).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel::server {

struct PasswordHash {
    static constexpr std::uint32_t defaultIterations = 600000;
    static constexpr std::size_t maxPasswordBytes = 1024;

    // Throws std::invalid_argument for an empty or over-long password.
    static std::string make(std::string_view password, std::uint32_t iterations = defaultIterations);

    // False for a wrong password and for a stored value that is not ours.
    static bool verify(std::string_view password, std::string_view stored);

    // A stored value of our form with random salt and hash: checking a password
    // against it costs what a real one of `iterations` costs and never succeeds.
    static std::string dummy(std::uint32_t iterations);
    // The iteration count of a stored value of our form.
    static std::optional<std::uint32_t> iterationsOf(std::string_view stored);
};

}  // namespace vantorel::server
