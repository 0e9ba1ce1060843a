// One suite for both account stores: every case runs against SQLite (a file)
// and against PostgreSQL (a fresh database of the program's private cluster).
// Two stores on one database stand for two server instances sharing it.
#include "core/crypto/Sha256.h"
#include "server/AccountStore.h"
#include "server/Database.h"
#include "server/PasswordHash.h"
#include "server/PostgresAccountStore.h"
#include "tests/support/PostgresCluster.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

namespace vantorel::server {
namespace {

using namespace std::chrono_literals;

using vantorel::testing::PostgresCluster;

// The two constants are a pair: a code issued for this challenge is exchanged only with this
// verifier. Changing one without the other makes every successful exchange in the suite fail.
constexpr const char* verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
constexpr const char* challenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";

// Serves as the suite's parameter and also tells fieldsOf() how to read the tables.
enum class Backend { sqlite, postgresql };

// Every row of a table as text, one string per field (SQLite blobs and
// PostgreSQL bytea as lower-case hex).
std::vector<std::string> fieldsOf(Backend backend, const std::string& database, const std::string& table) {
    std::vector<std::string> fields;
    if (backend == Backend::sqlite) {
        // Opens its own connection instead of asking the store, so the caller sees what is really
        // in the table.
        Database db(database);
        for (const auto& row : db.query("SELECT * FROM " + table)) {
            for (const auto& value : row) {
                // At most one of the three tests matches a value, as a variant holds one
                // alternative. A value of any other type, such as a null, adds no field.
                if (const auto* i = std::get_if<std::int64_t>(&value)) fields.push_back(std::to_string(*i));
                if (const auto* s = std::get_if<std::string>(&value)) fields.push_back(*s);
                if (const auto* b = std::get_if<std::vector<std::uint8_t>>(&value)) fields.push_back(hexLower(*b));
            }
        }
        return fields;
    }
    PGconn* connection = PQconnectdb(database.c_str());
    PGresult* result = PQexec(connection, ("SELECT * FROM " + table).c_str());
    // A failed query yields a result with no rows, so the list stays empty. The digest search in
    // TokensAndCodesAreStoredOnlyAsDigests then fails instead of passing on nothing.
    for (int r = 0; r < PQntuples(result); ++r) {
        for (int c = 0; c < PQnfields(result); ++c) {
            std::string text = PQgetvalue(result, r, c);
            // PostgreSQL writes bytea as text with a leading \x by default. Dropping it leaves
            // plain hex, comparable with sha256Hex() just like the SQLite blobs.
            if (text.starts_with("\\x")) text = text.substr(2);
            fields.push_back(text);
        }
    }
    // libpq leaves both objects to the caller: the result needs its own PQclear, since PQfinish
    // frees only the connection.
    PQclear(result);
    PQfinish(connection);
    return fields;
}

// Each test gets a fresh database and a store with default limits on it. All stores opened through
// open() read the one clock in now, so moving it ages codes and tokens for every instance at once.
class AccountStoreSuite : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        if (GetParam() == Backend::postgresql && !PostgresCluster::shared()) {
            // Skipping here leaves SetUp at once and the test body doesn't run, but TearDown still
            // does. It therefore has to cope with a null store and an empty dir_.
            GTEST_SKIP() << "PostgreSQL is not installed here (scripts/install-deps.sh installs it): "
                            "the PostgreSQL store is not tested";
        }
        if (GetParam() == Backend::sqlite) {
            std::random_device random;
            // The random suffix keeps test processes that run side by side out of each other's
            // directories.
            dir_ = std::filesystem::temp_directory_path() / ("vantorel-store-" + std::to_string(random()));
            std::filesystem::create_directories(dir_);
        }
        database_ = newDatabase();
        store = open(database_);
    }
    void TearDown() override {
        // The store closes its file before the directory is removed. dir_ is empty for PostgreSQL,
        // where there is nothing on disk to delete here.
        store.reset();
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }

    std::string newDatabase() {
        if (GetParam() == Backend::postgresql) return PostgresCluster::shared()->createDatabase();
        // The counter gives each call its own file, so a test can hold several separate databases:
        // SetUp takes accounts1.sqlite3 and the next call accounts2.sqlite3.
        return (dir_ / ("accounts" + std::to_string(++files_) + ".sqlite3")).string();
    }
    // Another store on `database`: another instance, as far as the database can tell.
    std::unique_ptr<AccountStore> open(const std::string& database, AccountStore::Limits limits = {}) {
        // The string decides which store is made, a file path or a PostgreSQL URL. The clock
        // function captures the fixture, so no store may outlive it.
        return AccountStore::open(
            database, limits, [this] { return now.load(); }, 4);
    }

    // Atomic because stores read the clock from several threads at once in
    // ACodeIsRedeemedOnceAcrossInstances.
    std::atomic<std::int64_t> now{1'700'000'000'000};
    std::filesystem::path dir_;
    int files_ = 0;
    std::string database_;
    std::unique_ptr<AccountStore> store;
};

TEST_P(AccountStoreSuite, CodeIsOneUseAndBoundToTheChallenge) {
    const auto id = store->ensureDevelopmentAccount("a@example.com");
    auto code = store->issueCode(id, challenge);
    ASSERT_TRUE(code);
    // A wrong verifier consumes the code: no second guess.
    EXPECT_FALSE(store->exchangeCode(*code, std::string(43, 'x')));
    // The right verifier comes too late: the failed attempt above has already used up the code.
    EXPECT_FALSE(store->exchangeCode(*code, verifier));

    // Only the one code was spent. The account can get another at once, and that one works exactly
    // once.
    auto second = store->issueCode(id, challenge);
    auto token = store->exchangeCode(*second, verifier);
    ASSERT_TRUE(token);
    EXPECT_FALSE(store->exchangeCode(*second, verifier));
    auto account = store->accountForToken(*token);
    ASSERT_TRUE(account);
    EXPECT_EQ(account->email, "a@example.com");
    EXPECT_FALSE(store->accountForToken(*token + "x"));
}

TEST_P(AccountStoreSuite, CodeExpiresAfterSixtySeconds) {
    const auto id = store->ensureDevelopmentAccount("a@example.com");
    auto fresh = store->issueCode(id, challenge);
    // Two codes are issued at the same instant because an exchange consumes its code: one tests
    // the last valid millisecond, the other the first invalid one. An age of 59'999 ms passes and
    // 60'000 ms is refused.
    auto stale = store->issueCode(id, challenge);
    now += 59'999;
    EXPECT_TRUE(store->exchangeCode(*fresh, verifier));
    now += 1;
    EXPECT_FALSE(store->exchangeCode(*stale, verifier));
}

// The wall clock may be set back after a code was issued; a code must not live
// longer for it.
TEST_P(AccountStoreSuite, ACodeWhoseAgeCannotBeTrustedIsRefused) {
    AccountStore::Limits limits;
    // The monotonic clock can't be set by the test, so real time has to pass; a lifetime of 100 ms
    // keeps the wait short.
    limits.codeLifetimeMs = 100;
    const std::string database = newDatabase();
    const auto issuer = open(database, limits);
    const auto other = open(database, limits);  // another instance on the same database
    const auto id = issuer->ensureDevelopmentAccount("a@example.com");
    const std::int64_t issuedAt = now.load();

    // Issued here: its age is measured on the monotonic clock. The wall clock
    // went back an hour and an hour passed; it says the code is 10 ms old.
    const auto code = issuer->issueCode(id, challenge);
    // Read after the code was issued, so waiting more than 150 ms from here guarantees that the
    // code is at least that old.
    const auto monotonicIssue = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - monotonicIssue <= 150ms) std::this_thread::sleep_for(5ms);
    // By the wall clock the age is 10 ms, well inside the 100 ms lifetime. Only the monotonic age
    // can refuse this code.
    now = issuedAt + 10;
    EXPECT_FALSE(issuer->exchangeCode(*code, verifier)) << "older than its lifetime on the monotonic clock";

    // Issued by another instance: only the wall clock tells, and a code it
    // shows as issued in the future (beyond a small skew between machines)
    // has no age to trust.
    struct Case {
        const char* name;
        // Milliseconds from issue to exchange by the wall clock; negative when the redeeming
        // side's clock reads earlier than the issue time.
        std::int64_t wallSinceIssue;
        bool redeemed;
    };
    const Case cases[] = {
        {"just issued", 0, true},
        {"the other instance's clock 2 s behind", -2'000, true},
        {"the clock set back an hour", -3'600'000, false},
        {"expired", 100, false},
    };
    // The skew cases need a lifetime that real time can't use up during the test, so that only the
    // wall clock decides them. The stores opened above keep their 100 ms.
    limits.codeLifetimeMs = 60'000;
    const auto longIssuer = open(database, limits);
    const auto longOther = open(database, limits);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        now = issuedAt;
        // The value 100 selects the pair with the short lifetime, where an age of 100 ms has just
        // reached the limit. The other pair would still accept it, at 100 of 60'000 ms. In both
        // pairs the redeeming store is not the one that issued the code.
        const auto issued = (c.wallSinceIssue == 100 ? issuer : longIssuer)->issueCode(id, challenge);
        ASSERT_TRUE(issued);
        now = issuedAt + c.wallSinceIssue;
        EXPECT_EQ((c.wallSinceIssue == 100 ? other : longOther)->exchangeCode(*issued, verifier).has_value(),
                  c.redeemed);
    }
}

TEST_P(AccountStoreSuite, OutstandingCodesAreBoundedAndExpiredOnesMakeRoom) {
    AccountStore::Limits limits;
    limits.maxOutstandingCodes = 3;
    // A database of its own, so the bound of three applies to this store's codes alone.
    const auto bounded = open(newDatabase(), limits);
    const auto id = bounded->ensureDevelopmentAccount("a@example.com");
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(bounded->issueCode(id, challenge)) << i;
    EXPECT_FALSE(bounded->issueCode(id, challenge));
    // The three codes were issued at one instant and expire together when the default lifetime of
    // 60 s is reached. The next issueCode() can then succeed although none was redeemed.
    now += 60'000;
    EXPECT_TRUE(bounded->issueCode(id, challenge));
}

TEST_P(AccountStoreSuite, AccountsAreOnePerAddressWithoutRegardToCase) {
    const auto id = store->setAccount("Ann@Example.com", PasswordHash::make("one", 1000));
    // Setting an existing account replaces its password hash but keeps the id and the spelling of
    // the address.
    EXPECT_EQ(store->setAccount("ann@example.COM", PasswordHash::make("two", 1000)), id);
    // The account already has a password. This call must return it untouched, which the check of
    // "two" below confirms.
    EXPECT_EQ(store->ensureDevelopmentAccount("ANN@example.com"), id);
    const auto found = store->findAccount("ann@EXAMPLE.com");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, id);
    EXPECT_EQ(found->email, "Ann@Example.com");  // as first written
    EXPECT_TRUE(PasswordHash::verify("two", found->passwordHash.value()));
    const auto dev = store->ensureDevelopmentAccount("dev@example.com");
    EXPECT_NE(dev, id);
    EXPECT_EQ(store->ensureDevelopmentAccount("dev@example.com"), dev);
    // A development account has no password hash at all, so the optional is empty, not an empty
    // string.
    EXPECT_FALSE(store->findAccount("dev@example.com")->passwordHash);
    EXPECT_FALSE(store->findAccount("nobody@example.com"));
    EXPECT_THROW(store->setAccount("not an address", "x"), std::invalid_argument);
}

TEST_P(AccountStoreSuite, OldestTokensAreDroppedBeyondTheLimit) {
    const auto id = store->ensureDevelopmentAccount("a@example.com");
    std::vector<std::string> tokens;
    // One more than the limit of 20 tokens for an account, so exactly the first must go.
    for (int i = 0; i < 21; ++i) {
        // Gives each token its own creation time; with equal times "oldest" would be undefined.
        now += 1;
        tokens.push_back(*store->exchangeCode(*store->issueCode(id, challenge), verifier));
    }
    EXPECT_FALSE(store->accountForToken(tokens.front()));
    for (std::size_t i = 1; i < tokens.size(); ++i) EXPECT_TRUE(store->accountForToken(tokens[i])) << i;
}

TEST_P(AccountStoreSuite, DeviceTokensExpireOnlyWhenALifetimeIsSet) {
    AccountStore::Limits limits;
    limits.tokenLifetimeMs = 3'600'000;
    const auto expiring = open(newDatabase(), limits);
    const auto a = expiring->issueDeviceToken(expiring->ensureDevelopmentAccount("a@example.com"));
    const auto b = store->issueDeviceToken(store->ensureDevelopmentAccount("a@example.com"));
    now += 3'599'999;
    EXPECT_TRUE(expiring->accountForToken(a));  // use does not extend the lifetime
    now += 1;
    EXPECT_FALSE(expiring->accountForToken(a));
    // The LL suffix makes the whole product 64-bit: ten years are 315'360'000'000 ms, far beyond a
    // 32-bit int. The default limits set no lifetime, so the token still works.
    now += 10LL * 365 * 24 * 3'600'000;
    EXPECT_TRUE(store->accountForToken(b));
}

TEST_P(AccountStoreSuite, RevokingTokensEndsEveryDeviceOfTheAccountOnly) {
    const auto a = store->ensureDevelopmentAccount("a@example.com");
    const auto b = store->ensureDevelopmentAccount("b@example.com");
    const auto first = store->issueDeviceToken(a);
    const auto second = store->issueDeviceToken(a);
    const auto kept = store->issueDeviceToken(b);
    // The result is the number of tokens removed, hence 2 here and 0 on the repeated call. The
    // token of account b must survive both.
    EXPECT_EQ(store->revokeDeviceTokens(a), 2);
    EXPECT_FALSE(store->accountForToken(first));
    EXPECT_FALSE(store->accountForToken(second));
    EXPECT_TRUE(store->accountForToken(kept));
    EXPECT_EQ(store->revokeDeviceTokens(a), 0);
}

TEST_P(AccountStoreSuite, TypicalPasswordCostIsTheMostCommonStoredOne) {
    EXPECT_FALSE(store->typicalPasswordIterations());
    store->ensureDevelopmentAccount("dev@example.com");
    // An account without a password contributes no cost, so there is still no typical value.
    EXPECT_FALSE(store->typicalPasswordIterations());
    store->setAccount("a@example.com", PasswordHash::make("x", 2000));
    store->setAccount("b@example.com", PasswordHash::make("x", 3000));
    store->setAccount("c@example.com", PasswordHash::make("x", 3000));
    // setAccount() stores the hash text without checking its form, and a text that can't be parsed
    // must be left out of the count. That leaves 2000 once and 3000 twice, which gives 3000.
    store->setAccount("d@example.com", "not a hash of ours");
    EXPECT_EQ(store->typicalPasswordIterations(), 3000u);
}

TEST_P(AccountStoreSuite, TokensAndCodesAreStoredOnlyAsDigests) {
    const auto id = store->ensureDevelopmentAccount("a@example.com");
    const auto token = store->issueDeviceToken(id);
    const auto code = store->issueCode(id, challenge).value();
    const auto tokens = fieldsOf(GetParam(), database_, "device_tokens");
    const auto codes = fieldsOf(GetParam(), database_, "sign_in_codes");
    for (const auto* fields : {&tokens, &codes}) {
        for (const auto& field : *fields) {
            EXPECT_EQ(field.find(token), std::string::npos) << field;
            EXPECT_EQ(field.find(code), std::string::npos) << field;
        }
    }
    // Without these two checks the loop above would also pass on empty tables. They show that the
    // rows were read and hold the digest of the very token and code issued.
    EXPECT_NE(std::find(tokens.begin(), tokens.end(), sha256Hex(token)), tokens.end());
    EXPECT_NE(std::find(codes.begin(), codes.end(), sha256Hex(code)), codes.end());
}

// Two instances exchange one code at once, each from as many threads as it
// takes calls at once (SQLite one, PostgreSQL its pool), for many codes: every
// code yields exactly one token.
TEST_P(AccountStoreSuite, ACodeIsRedeemedOnceAcrossInstances) {
    const auto other = open(database_);
    const auto id = store->ensureDevelopmentAccount("a@example.com");
    constexpr int codes = 20;
    for (int round = 0; round < codes; ++round) {
        const auto code = store->issueCode(id, challenge).value();
        std::atomic<int> tokens = 0, failures = 0;
        {
            // Each jthread joins when the vector is destroyed at the end of this block, so the
            // counters are final when they are checked below.
            std::vector<std::jthread> threads;
            for (AccountStore* target : {store.get(), other.get()}) {
                for (unsigned r = 0; r < target->concurrency(); ++r) {
                    // target is copied because the loop variable changes while threads run. The
                    // code and the counters are captured by reference and outlive the joined
                    // threads.
                    threads.emplace_back([target, &code, &tokens, &failures] {
                        try {
                            if (target->exchangeCode(code, verifier)) ++tokens;
                        } catch (const std::exception&) {
                            // An exception leaving a thread would terminate the program, so it is
                            // counted instead. Losing the race must show as an empty result, not
                            // as an error such as a locked database.
                            ++failures;
                        }
                    });
                }
            }
        }
        EXPECT_EQ(tokens.load(), 1) << "round " << round;
        EXPECT_EQ(failures.load(), 0) << "round " << round;
    }
}

TEST_P(AccountStoreSuite, ReopeningKeepsAccountsAndTokens) {
    const auto id = store->ensureDevelopmentAccount("a@example.com");
    const auto token = store->issueDeviceToken(id);
    // The first store is closed before the second opens, so the account and the token can only
    // come from the database, not from memory.
    store.reset();
    const auto again = open(database_);
    ASSERT_TRUE(again->accountForToken(token));
    EXPECT_EQ(again->accountForToken(token)->id, id);
}

// Runs every case once for each backend. The names may hold only letters and digits, because they
// become part of the test names.
INSTANTIATE_TEST_SUITE_P(Backends, AccountStoreSuite, ::testing::Values(Backend::sqlite, Backend::postgresql),
                         [](const auto& info) { return info.param == Backend::sqlite ? "SQLite" : "PostgreSQL"; });

void sql(const std::string& url, const char* statement) {
    PGconn* connection = PQconnectdb(url.c_str());
    PGresult* result = PQexec(connection, statement);
    // PGRES_COMMAND_OK is the status of a statement that returns no rows, so this helper suits an
    // UPDATE but would report a SELECT as failed. The message belongs to the connection and is
    // read before that is closed.
    EXPECT_EQ(PQresultStatus(result), PGRES_COMMAND_OK) << PQerrorMessage(connection);
    PQclear(result);
    PQfinish(connection);
}

TEST(PostgresAccountStore, SchemaIsMadeOnceByInstancesStartingTogetherAndANewerOneIsRefused) {
    auto* cluster = PostgresCluster::shared();
    if (!cluster) GTEST_SKIP() << "PostgreSQL is not installed here (scripts/install-deps.sh installs it)";
    const auto url = cluster->createDatabase();
    const auto clock = [] { return std::int64_t{1'700'000'000'000}; };
    // All four slots exist before the threads start. Each thread writes only its own element, and
    // the vector never reallocates under them.
    std::vector<std::unique_ptr<AccountStore>> stores(4);
    {
        std::vector<std::jthread> starting;
        // The four opens race to create the schema in an empty database. The threads join at the
        // end of the block, before any slot is read.
        for (auto& slot : stores) starting.emplace_back([&] { slot = AccountStore::open(url, {}, clock, 2); });
    }
    for (const auto& s : stores) ASSERT_TRUE(s);
    EXPECT_EQ(stores[0]->concurrency(), 2u);
    // Writing through one store and reading through another shows that the instances ended up with
    // one common schema and data.
    const auto id = stores[1]->ensureDevelopmentAccount("a@example.com");
    EXPECT_EQ(stores[2]->findAccount("a@example.com")->id, id);
    // Closes every pool first, so that the next open is a new start against the changed version.
    stores.clear();

    sql(url, "UPDATE vantorel_schema SET version = 99");
    try {
        // Must throw instead of working on a schema it doesn't know. If it returns, the next line
        // records the failure.
        AccountStore::open(url, {}, clock, 1);
        ADD_FAILURE() << "a store opened a database of a newer schema";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("newer"), std::string::npos) << error.what();
    }
}

TEST(PostgresAccountStore, AnUnreachableServerIsNamedAtStart) {
    try {
        // libpq takes a host that begins with a slash as a socket directory, so this fails locally
        // without any network. The error must come from open() itself, not from the first later
        // call.
        AccountStore::open("postgresql:///none?host=/nonexistent&connect_timeout=2", {},
                           [] { return std::int64_t{0}; });
        ADD_FAILURE() << "opened";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("cannot connect to PostgreSQL"), std::string::npos) << error.what();
    }
}

}  // namespace
}  // namespace vantorel::server
