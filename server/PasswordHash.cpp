/*
 * Creates and checks salted PBKDF2 records that carry their own iteration count. make draws a salt
 * and derives the hash; verify takes the record apart, derives again with the salt and count found
 * there and compares, so older records keep working when the default count changes. Malformed
 * records make verify return false, while a failure in OpenSSL throws.
 */
#include "server/PasswordHash.h"

#include "core/crypto/Base64.h"
#include "server/Secrets.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <charconv>
#include <stdexcept>
#include <vector>

namespace vantorel::server {

namespace {

constexpr std::string_view prefix = "pbkdf2-sha256$";
// Caps the work a stored record can demand, and keeps the count within int for the cast in derive.
constexpr std::uint32_t maxIterations = 10'000'000;

std::array<std::uint8_t, 32> derive(std::string_view password, std::span<const std::uint8_t> salt,
                                    std::uint32_t iterations) {
    std::array<std::uint8_t, 32> out{};
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                          static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                          static_cast<int>(out.size()), out.data()) != 1) {
        throw std::runtime_error("PBKDF2 failed");
    }
    return out;
}

}  // namespace

std::string PasswordHash::make(std::string_view password, std::uint32_t iterations) {
    if (password.empty() || password.size() > maxPasswordBytes) {
        throw std::invalid_argument("password must be 1 to 1024 bytes");
    }
    if (iterations == 0 || iterations > maxIterations) {
        throw std::invalid_argument("iteration count out of range");
    }
    std::array<std::uint8_t, 16> salt{};
    if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) {
        throw std::runtime_error("random source failed");
    }
    const auto hash = derive(password, salt, iterations);
    return std::string(prefix) + std::to_string(iterations) + "$" + base64UrlEncode(salt) + "$" + base64UrlEncode(hash);
}

std::string PasswordHash::dummy(std::uint32_t iterations) {
    // Nothing is derived here, so building a record is cheap. iterations has to lie between 1 and
    // maxIterations: verify refuses other counts before deriving and would then answer early.
    std::array<std::uint8_t, 16> salt{};
    std::array<std::uint8_t, 32> hash{};
    if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1 ||
        RAND_bytes(hash.data(), static_cast<int>(hash.size())) != 1) {
        throw std::runtime_error("random source failed");
    }
    return std::string(prefix) + std::to_string(iterations) + "$" + base64UrlEncode(salt) + "$" + base64UrlEncode(hash);
}

std::optional<std::uint32_t> PasswordHash::iterationsOf(std::string_view stored) {
    if (!stored.starts_with(prefix)) return std::nullopt;
    stored.remove_prefix(prefix.size());
    // Without a '$', find gives npos and substr takes the whole rest. from_chars stops at the
    // first non-digit, so the ptr check below is what refuses "600000x".
    const auto iterText = stored.substr(0, stored.find('$'));
    std::uint32_t iterations = 0;
    const auto [ptr, ec] = std::from_chars(iterText.data(), iterText.data() + iterText.size(), iterations);
    if (ec != std::errc() || ptr != iterText.data() + iterText.size() || iterations == 0 ||
        iterations > maxIterations) {
        return std::nullopt;
    }
    return iterations;
}

bool PasswordHash::verify(std::string_view password, std::string_view stored) {
    if (password.empty() || password.size() > maxPasswordBytes) return false;
    const auto parsed = iterationsOf(stored);
    if (!parsed) return false;
    const std::uint32_t iterations = *parsed;
    // For "pbkdf2-sha256$600000$S$H" this leaves "600000$S$H", so d1 is 6 and d2 is 8, with the
    // salt between them and the hash after.
    stored.remove_prefix(prefix.size());
    const auto d1 = stored.find('$');
    if (d1 == std::string_view::npos) return false;
    const auto d2 = stored.find('$', d1 + 1);
    if (d2 == std::string_view::npos) return false;
    const auto salt = base64UrlDecode(stored.substr(d1 + 1, d2 - d1 - 1));
    const auto expected = base64UrlDecode(stored.substr(d2 + 1));
    // The hash length must equal what derive returns, 32 bytes; salts down to 8 bytes are accepted
    // although make writes 16.
    if (!salt || !expected || salt->size() < 8 || expected->size() != 32) return false;
    const auto actual = derive(password, *salt, iterations);
    return constantTimeEqual(std::span<const std::uint8_t>(actual), *expected);
}

}  // namespace vantorel::server
