// Pure rules of the server: secrets and PKCE, password hashes, form decoding,
// chat and image checks, the helper's outgoing queue, the account store.
#include "server/AccountStore.h"
#include "server/ChatImage.h"
#include "server/ChatRules.h"
#include "server/FormData.h"
#include "server/OutgoingQueue.h"
#include "server/PasswordHash.h"
#include "server/Secrets.h"
#include "server/ServerConfig.h"
#include "tests/server/ServerTestClient.h"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>
#include <filesystem>
#include <sys/stat.h>

namespace vantorel::server {
namespace {

namespace json = boost::json;

TEST(Secrets, RandomTokensAreUrlSafeAndDistinct) {
  const auto a = randomToken(32);
  const auto b = randomToken(32);
  EXPECT_EQ(a.size(), 43u);
  EXPECT_TRUE(isBase64UrlToken(a, 43, 43));
  EXPECT_NE(a, b);
}

TEST(Secrets, ConstantTimeEqualComparesWholeValues) {
  EXPECT_TRUE(constantTimeEqual(std::string_view("abc"), std::string_view("abc")));
  EXPECT_FALSE(constantTimeEqual(std::string_view("abc"), std::string_view("abd")));
  EXPECT_FALSE(constantTimeEqual(std::string_view("abc"), std::string_view("abcd")));
}

TEST(Secrets, VerifierForm) {
  EXPECT_TRUE(isPkceVerifier(std::string(43, 'a')));
  EXPECT_TRUE(isPkceVerifier(std::string(128, '~')));
  EXPECT_FALSE(isPkceVerifier(std::string(42, 'a')));
  EXPECT_FALSE(isPkceVerifier(std::string(129, 'a')));
  EXPECT_FALSE(isPkceVerifier(std::string(42, 'a') + "+"));
}

TEST(PasswordHash, VerifiesOnlyTheRightPasswordAndIntactHash) {
  const auto stored = PasswordHash::make("correct horse", 2000);
  EXPECT_TRUE(stored.starts_with("pbkdf2-sha256$2000$"));
  EXPECT_TRUE(PasswordHash::verify("correct horse", stored));
  EXPECT_FALSE(PasswordHash::verify("correct horsE", stored));
  EXPECT_FALSE(PasswordHash::verify("", stored));
  // The hash's last character carries 4 data bits in its high bits: flipping
  // the highest one changes the decoded hash, whatever the random salt gave.
  std::string tampered = stored;
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  tampered.back() = alphabet[alphabet.find(tampered.back()) ^ 32];
  EXPECT_FALSE(PasswordHash::verify("correct horse", tampered));
  // A non-canonical spelling of the same hash (an unused low bit set) is refused too.
  std::string nonCanonical = stored;
  nonCanonical.back() = alphabet[alphabet.find(nonCanonical.back()) ^ 1];
  EXPECT_FALSE(PasswordHash::verify("correct horse", nonCanonical));
  EXPECT_FALSE(PasswordHash::verify("correct horse", "plain"));
  EXPECT_NE(PasswordHash::make("same", 1000), PasswordHash::make("same", 1000));  // salted
}

TEST(FormData, DecodesFormsStrictly) {
  auto fields = FormData::parse("email=a%2Bb%40x.org&password=p+q%25");
  ASSERT_TRUE(fields);
  EXPECT_EQ(fields->at("email"), "a+b@x.org");
  EXPECT_EQ(fields->at("password"), "p q%");
  for (const char* bad : {"a=1&a=2", "a", "a=%4", "a=%zz", "=1", "a=1&&b=2"}) {
    EXPECT_FALSE(FormData::parse(bad)) << bad;
  }
}

TEST(ChatImage, AcceptsOnlyCanonicalBase64) {
  EXPECT_TRUE(ChatImage::decodeCanonicalBase64("aGk="));
  EXPECT_FALSE(ChatImage::decodeCanonicalBase64("aGl="));  // non-zero leftover bits
  EXPECT_FALSE(ChatImage::decodeCanonicalBase64("aGk"));   // missing padding
  EXPECT_FALSE(ChatImage::decodeCanonicalBase64("aG k="));
  EXPECT_FALSE(ChatImage::decodeCanonicalBase64("aGk=\n"));
  EXPECT_FALSE(ChatImage::decodeCanonicalBase64(""));
}

TEST(ChatImage, ChecksPngLayoutAndSize) {
  using testing::pngBase64;
  EXPECT_TRUE(ChatImage::isAcceptable(pngBase64(1, 1)));
  EXPECT_TRUE(ChatImage::isAcceptable(pngBase64(1280, 1280)));
  EXPECT_FALSE(ChatImage::isAcceptable(pngBase64(1281, 10)));
  EXPECT_FALSE(ChatImage::isAcceptable(pngBase64(10, 0)));
  EXPECT_FALSE(ChatImage::isAcceptable(pngBase64(10, 10, true)));  // animated
  EXPECT_FALSE(ChatImage::isAcceptable("R0lGODlhAQABAAAAACw="));    // not a PNG
  std::string tooLong = pngBase64(1, 1);
  tooLong.insert(0, std::string(ChatImage::maxBase64Length, 'A'));
  EXPECT_FALSE(ChatImage::isAcceptable(tooLong));
}

struct ChatCase {
  const char* name;
  std::string json;
  bool allowImages;
  bool accepted;
};

TEST(ChatRules, Table) {
  const std::string limit(16384, 'x');
  const std::vector<ChatCase> cases = {
      {"text", R"({"id":"A-1","kind":"text","text":"hi"})", false, true},
      {"code with spaces", R"({"id":"a","kind":"code","text":" hi "})", false, true},
      {"blank", R"({"id":"a","kind":"text","text":" \n\t\u00a0\u3000"})", false, false},
      {"16384 bytes", R"({"id":"a","kind":"text","text":")" + limit + R"("})", false, true},
      {"16385 bytes", R"({"id":"a","kind":"text","text":")" + limit + R"(x"})", false, false},
      {"bad id", R"({"id":"a.b","kind":"text","text":"hi"})", false, false},
      {"long id", R"({"id":")" + std::string(129, 'a') + R"(","kind":"text","text":"hi"})", false, false},
      {"unknown kind", R"({"id":"a","kind":"video","text":"hi"})", false, false},
      {"missing text", R"({"id":"a","kind":"text"})", false, false},
      {"host image", R"({"id":"a","kind":"image","text":")" + testing::pngBase64(2, 2) + R"("})", false, false},
      {"helper image", R"({"id":"a","kind":"image","text":")" + testing::pngBase64(2, 2) + R"("})", true, true},
      {"helper bad image", R"({"id":"a","kind":"image","text":"aGk="})", true, false},
  };
  for (const auto& c : cases) {
    const auto result = ChatRules::parse(json::parse(c.json).as_object(), c.allowImages);
    EXPECT_EQ(std::holds_alternative<IncomingChat>(result), c.accepted) << c.name;
    if (!c.accepted && std::holds_alternative<std::string>(result)) {
      EXPECT_EQ(std::get<std::string>(result), "invalid_message") << c.name;
    }
  }
}

Bytes frame(std::uint8_t marker) { return Bytes{marker}; }

TEST(OutgoingQueue, VideoRestartsAtKeyframeWhenBehind) {
  OutgoingQueue q(8, 3, 20);
  q.pushVideo(frame(1), false);  // a delta before any key frame: dropped
  EXPECT_EQ(q.queuedVideo(), 0u);
  q.pushVideo(frame(2), true);
  q.pushVideo(frame(3), false);
  q.pushVideo(frame(4), false);
  EXPECT_EQ(q.queuedVideo(), 3u);
  q.pushVideo(frame(5), false);  // full: everything goes, wait for a key frame
  EXPECT_EQ(q.queuedVideo(), 0u);
  EXPECT_TRUE(q.waitingForKeyframe());
  q.pushVideo(frame(6), false);
  EXPECT_EQ(q.queuedVideo(), 0u);
  q.pushVideo(frame(7), true);
  auto item = q.pop();
  ASSERT_TRUE(item);
  EXPECT_EQ(std::get<OutgoingQueue::Binary>(*item).bytes, frame(7));
  EXPECT_EQ(q.stats().videoDropped, 6u);
}

TEST(OutgoingQueue, KeyframeReplacesQueuedVideo) {
  OutgoingQueue q(8, 3, 20);
  q.pushVideo(frame(1), true);
  q.pushVideo(frame(2), false);
  q.pushVideo(frame(3), true);
  EXPECT_EQ(q.queuedVideo(), 1u);
}

TEST(OutgoingQueue, AudioDropsOldestAndTextComesFirst) {
  OutgoingQueue q(2, 3, 20);
  for (std::uint8_t i = 0; i < 25; ++i) q.pushAudio(frame(i));
  EXPECT_EQ(q.queuedAudio(), 20u);
  EXPECT_EQ(q.stats().audioDropped, 5u);
  EXPECT_TRUE(q.pushText("a"));
  EXPECT_TRUE(q.pushText("b"));
  EXPECT_FALSE(q.pushText("c"));  // bounded
  EXPECT_EQ(std::get<OutgoingQueue::Text>(*q.pop()).json, "a");
  EXPECT_EQ(std::get<OutgoingQueue::Text>(*q.pop()).json, "b");
  EXPECT_EQ(std::get<OutgoingQueue::Binary>(*q.pop()).bytes, frame(5));
}

TEST(OutgoingQueue, CloseFollowsQueuedTextsAndDropsMedia) {
  OutgoingQueue q(8, 3, 20);
  q.pushVideo(frame(1), true);
  q.pushText("ended");
  q.pushClose(1000, "Session ended");
  q.pushText("late");  // ignored once closing
  EXPECT_EQ(std::get<OutgoingQueue::Text>(*q.pop()).json, "ended");
  EXPECT_EQ(std::get<OutgoingQueue::Close>(*q.pop()).code, 1000);
  EXPECT_FALSE(q.pop());
}

class AccountStoreTest : public ::testing::Test {
 protected:
  std::int64_t now = 1'700'000'000'000;
  AccountStore store{":memory:", {}, [this] { return now; }};
  const std::string verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
  const std::string challenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
};

TEST_F(AccountStoreTest, CodeIsOneUseAndBoundToTheChallenge) {
  const auto id = store.ensureDevelopmentAccount("a@example.com");
  auto code = store.issueCode(id, challenge);
  ASSERT_TRUE(code);
  // A wrong verifier consumes the code: no second guess.
  EXPECT_FALSE(store.exchangeCode(*code, std::string(43, 'x')));
  EXPECT_FALSE(store.exchangeCode(*code, verifier));

  auto second = store.issueCode(id, challenge);
  auto token = store.exchangeCode(*second, verifier);
  ASSERT_TRUE(token);
  EXPECT_FALSE(store.exchangeCode(*second, verifier));
  auto account = store.accountForToken(*token);
  ASSERT_TRUE(account);
  EXPECT_EQ(account->email, "a@example.com");
  EXPECT_FALSE(store.accountForToken(*token + "x"));
}

TEST_F(AccountStoreTest, CodeExpiresAfterSixtySeconds) {
  const auto id = store.ensureDevelopmentAccount("a@example.com");
  auto fresh = store.issueCode(id, challenge);
  auto stale = store.issueCode(id, challenge);
  now += 59'999;
  EXPECT_TRUE(store.exchangeCode(*fresh, verifier));
  now += 1;
  EXPECT_FALSE(store.exchangeCode(*stale, verifier));
}

TEST_F(AccountStoreTest, OldestTokensAreDroppedBeyondTheLimit) {
  const auto id = store.ensureDevelopmentAccount("a@example.com");
  std::vector<std::string> tokens;
  for (int i = 0; i < 21; ++i) {
    now += 1;
    tokens.push_back(*store.exchangeCode(*store.issueCode(id, challenge), verifier));
  }
  EXPECT_FALSE(store.accountForToken(tokens.front()));
  EXPECT_TRUE(store.accountForToken(tokens.back()));
}

TEST(AccountStoreFile, ANewDatabaseIsReadableByItsOwnerOnly) {
  char pattern[] = "/tmp/vantorel-db-XXXXXX";
  ASSERT_TRUE(::mkdtemp(pattern));
  const std::string path = std::string(pattern) + "/accounts.sqlite3";
  const mode_t previous = ::umask(022);
  {
    // Making the schema writes to the file (and its journal or WAL).
    AccountStore store{path, {}, [] { return std::int64_t{1'700'000'000'000}; }};
  }
  ::umask(previous);
  for (const std::string& file : {path, path + "-wal", path + "-shm", path + "-journal"}) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) continue;
    EXPECT_EQ(info.st_mode & 0777, 0600u) << file;
  }
  std::filesystem::remove_all(pattern);
}

TEST_F(AccountStoreTest, EmailForm) {
  for (const char* good : {"a@b", "first.last+tag@example.org"}) EXPECT_TRUE(AccountStore::isValidEmail(good)) << good;
  for (const char* bad : {"", "ab", "@ab", "ab@", "a@@b", "a b@c", "a@b\n"}) {
    EXPECT_FALSE(AccountStore::isValidEmail(bad)) << bad;
  }
  EXPECT_THROW(store.setAccount("not an address", "x"), std::invalid_argument);
}

TEST(ServerConfig, DeploymentRules) {
  ServerConfig config;
  config.webRoot = "/tmp";
  EXPECT_NO_THROW(config.validate());
  config.listenAddress = "0.0.0.0";
  EXPECT_THROW(config.validate(), std::invalid_argument);  // plain HTTP off loopback
  config.tlsCertificate = "cert.pem";
  config.tlsKey = "key.pem";
  config.origin = "https://example.org";
  EXPECT_NO_THROW(config.validate());
  config.development = true;
  EXPECT_THROW(config.validate(), std::invalid_argument);  // development only on loopback
  config.development = false;
  config.origin.reset();
  EXPECT_THROW(config.validate(), std::invalid_argument);  // public origin needed
  config.listenAddress = "::1";
  config.tlsCertificate.reset();
  config.tlsKey.reset();
  config.development = true;
  EXPECT_NO_THROW(config.validate());
}

}  // namespace
}  // namespace vantorel::server
