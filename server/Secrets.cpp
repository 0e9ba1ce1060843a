/*
 * Draws random tokens as base64url text, compares byte strings without revealing where they
 * differ, and checks the form of PKCE verifiers.
 */
#include "server/Secrets.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>
#include <vector>

#include "core/crypto/Base64.h"

namespace vantorel::server {

std::string randomToken(std::size_t byteCount) {
    std::vector<std::uint8_t> bytes(byteCount);
    // A failed draw throws, so no token is made from unfilled bytes. The length is passed as an
    // int, so byteCount must fit one.
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        throw std::runtime_error("random source failed");
    }
    return base64UrlEncode(bytes);
}

bool constantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    // Unequal lengths return early; only the contents are compared in constant time.
    if (a.size() != b.size()) return false;
    if (a.empty()) return true;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool constantTimeEqual(std::string_view a, std::string_view b) {
    return constantTimeEqual(std::span(reinterpret_cast<const std::uint8_t*>(a.data()), a.size()),
                             std::span(reinterpret_cast<const std::uint8_t*>(b.data()), b.size()));
}

bool isPkceVerifier(std::string_view text) {
    // The lower bound of 43 is what 32 bytes give in unpadded base64url.
    if (text.size() < 43 || text.size() > 128) return false;
    for (char c : text) {
        if (!isBase64UrlChar(c) && c != '.' && c != '~') return false;
    }
    return true;
}

}  // namespace vantorel::server
