/*
 * Hashes with OpenSSL's one-shot digest call, then renders the 32 bytes as hex or base64url for
 * the two text forms.
 */
#include "core/crypto/Sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

#include "core/crypto/Base64.h"

namespace vantorel {

Sha256Digest sha256(std::string_view bytes) {
    Sha256Digest digest{};
    unsigned int length = 0;
    // The written length is checked as well as the status, so a returned digest is always
    // completely filled.
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
        length != digest.size())
        throw std::runtime_error("SHA-256 is not available.");
    return digest;
}

std::string hexLower(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        // High half first: 0xAF becomes "af".
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0F]);
    }
    return out;
}

std::string sha256Hex(std::string_view bytes) { return hexLower(sha256(bytes)); }

std::string pkceChallenge(std::string_view verifier) { return base64UrlEncode(sha256(verifier)); }

}  // namespace vantorel
