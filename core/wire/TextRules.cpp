/*
 * Both checks build on the crypto helpers; chat text is measured in bytes before its content is
 * scanned.
 */
#include "core/wire/TextRules.h"

#include "core/crypto/Base64.h"
#include "core/crypto/Utf8.h"

namespace vantorel::wire {

bool isIdentifier(std::string_view text) { return isBase64UrlToken(text, 1, maxIdentifierLength); }

bool isChatText(std::string_view text) {
    return text.size() <= maxChatTextBytes && isValidUtf8(text) && !isBlank(text);
}

}  // namespace vantorel::wire
