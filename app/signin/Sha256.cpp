/*
 * Hashes bytes with OpenSSL's one-shot digest call and spells the result in hex on request.
 */
#include "app/signin/Sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace vantorel {

Sha256Digest sha256(std::string_view bytes) {
    Sha256Digest digest{};
    unsigned int length = 0;
    // Throws rather than return the zero-filled array as a digest.
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
        length != digest.size())
        throw std::runtime_error("SHA-256 is not available.");
    return digest;
}

std::string sha256Hex(std::string_view bytes) {
    static constexpr char hex[] = "0123456789abcdef";
    const Sha256Digest digest = sha256(bytes);
    std::string out;
    out.reserve(digest.size() * 2);
    for (std::uint8_t b : digest) {
        // The high four bits come first: 0xA7 gives "a7".
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 0x0F]);
    }
    return out;
}

}  // namespace vantorel
