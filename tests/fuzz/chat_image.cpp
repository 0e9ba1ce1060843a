// The chat image check on any text and on any bytes taken as the picture.
// Text that decodes as canonical base64 re-encodes (OpenSSL) to exactly the
// same text; text that does not decode is never acceptable.
#include "core/crypto/Base64.h"
#include "server/ChatImage.h"

#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using vantorel::server::ChatImage;
    const std::vector<std::uint8_t> bytes(data, data + size);
    (void)ChatImage::isAcceptablePng(bytes);

    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto decoded = vantorel::base64Decode(text);
    const bool acceptable = ChatImage::isAcceptable(text);
    if (!decoded) {
        if (acceptable) __builtin_trap();
        return 0;
    }
    std::string again(4 * ((decoded->size() + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(again.data()), decoded->data(),
                                        static_cast<int>(decoded->size()));
    again.resize(static_cast<std::size_t>(written));
    if (again != text) __builtin_trap();
    return 0;
}
