/*
 * Checks the fixed values that other code and users see: error texts, error equality, the split
 * between cancellation and failure, and the raw values of three enums. Errors are built by
 * CoreError's factories and read back directly or through a std::exception_ptr, the form in which
 * the free functions take them. The raw value lookups return an optional, so an unknown input
 * gives nullopt instead of a default.
 */
#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "core/models/AudioSource.h"
#include "core/models/CaptureStartResult.h"
#include "core/models/CoreError.h"
#include "core/models/ErrorText.h"
#include "core/wire/MessageKind.h"

namespace vantorel {
namespace {

TEST(CoreError, DescriptionsAreTheFixedTexts) {
    struct Case {
        CoreError error;
        const char* text;
    } cases[] = {
        {CoreError::protocolError("unavailable"), "The server rejected the request: unavailable"},
        {CoreError::http(404), "Server request failed (HTTP 404)."},
        {CoreError::http(0), "Server request failed (HTTP 0)."},
        {CoreError::invalidServer(),
         "Use an HTTPS server URL (HTTP is allowed on localhost), with no path, credentials, query, or fragment."},
        {CoreError::invalidCredentials(), "The server returned invalid session credentials."},
        {CoreError::invalidMessage(), "Messages must not be empty or exceed 16,384 UTF-8 bytes."},
        {CoreError::pendingLimit(), "Too many messages are awaiting confirmation. Wait for the connection to recover."},
        {CoreError::disconnected(), "Disconnected."},
        {CoreError::timeout(), "The connection timed out."},
    };
    // Each text must come out the same by three routes: the member, what() and the free function
    // on an exception_ptr. Http(0) is in the table because zero gets no special wording.
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.errorDescription(), c.text);
        EXPECT_STREQ(c.error.what(), c.text);
        EXPECT_EQ(errorDescription(std::make_exception_ptr(c.error)), c.text);
    }
}

TEST(CoreError, EqualityComparesCaseAndValue) {
    EXPECT_EQ(CoreError::protocolError("occupied"), CoreError::protocolError("occupied"));
    EXPECT_NE(CoreError::protocolError("occupied"), CoreError::protocolError("Occupied"));
    EXPECT_NE(CoreError::http(401), CoreError::http(403));
    // These two carry no value, so the case alone has to tell them apart.
    EXPECT_NE(CoreError::disconnected(), CoreError::timeout());
}

TEST(ErrorText, CancellationIsItsOwnKind) {
    EXPECT_TRUE(isCancellation(std::make_exception_ptr(Cancelled{})));
    // An aborted Asio operation counts as cancellation just like Cancelled, while
    // connection_reset, from the same error family, stays a failure.
    EXPECT_TRUE(
        isCancellation(std::make_exception_ptr(boost::system::system_error(boost::asio::error::operation_aborted))));
    EXPECT_FALSE(
        isCancellation(std::make_exception_ptr(boost::system::system_error(boost::asio::error::connection_reset))));
    EXPECT_FALSE(isCancellation(std::make_exception_ptr(CoreError::disconnected())));
    // A null exception_ptr means no error was stored, and it must be answered without being
    // rethrown.
    EXPECT_FALSE(isCancellation(nullptr));
}

TEST(RawValues, ExactMatchOnly) {
    EXPECT_EQ(captureStartResultFromRaw("user_cancel"), CaptureStartResult::userCancel);
    // The raw text is "user_cancel"; the enumerator's own spelling is not an alias for it.
    EXPECT_EQ(captureStartResultFromRaw("userCancel"), std::nullopt);
    EXPECT_EQ(captureStartResultFromRaw("capture_init_failure"), CaptureStartResult::captureInitFailure);
    EXPECT_EQ(messageKindFromRaw("code"), MessageKind::code);
    EXPECT_EQ(messageKindFromRaw("Code"), std::nullopt);
    EXPECT_EQ(messageKindFromRaw("video"), std::nullopt);
    EXPECT_EQ(audioSourceFromRaw(1), AudioSource::microphone);
    // 0 is system and 1 is microphone, so 2 is the first number past the known sources.
    EXPECT_EQ(audioSourceFromRaw(2), std::nullopt);
    EXPECT_EQ(rawValue(AudioSource::system), 0);
}

}  // namespace
}  // namespace vantorel
