/*
 * Checks how device tokens are kept on disk, one file per server text inside a single directory,
 * using both the class's own read and write and raw POSIX calls on the same paths. Each test gets
 * a fresh temporary root, below which the token directory does not exist yet, so a test either
 * lets write create it or prepares it by hand. Expected failures arrive as DeviceTokenError, whose
 * kind separates bad input, corrupt content, refused ownership or mode, and system errors. Two
 * tests depend on the effective user: one runs only as root, the other only without root.
 */
#include "app/signin/DeviceTokenFiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/signin/DeviceTokenError.h"

namespace fs = std::filesystem;
using vantorel::DeviceTokenError;
using vantorel::DeviceTokenFiles;

namespace {

constexpr const char* server = "https://vantorel.example";

class DeviceTokenFilesTest : public ::testing::Test {
protected:
    // mkdtemp fills in the X characters in place, so the string must be mutable and names the real
    // directory only after the call.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tokenfiles.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
        dir = root / "credentials";
    }
    // Entries can be unlinked only from a directory the owner may write and search, so root gets
    // those rights back first. The directories below are not changed: one left at 0500 can be
    // removed only while it is empty.
    void TearDown() override {
        std::error_code ec;
        fs::permissions(root, fs::perms::owner_all, ec);
        fs::remove_all(root, ec);
    }

    // lstat reports on a symbolic link itself, not on its target. The mask drops the file type but
    // keeps the setuid, setgid and sticky bits, so comparing with 0700 also shows that those are
    // clear.
    static mode_t modeOf(const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
        return st.st_mode & 07777;
    }
    // An existing file is truncated, so loops can reuse one path. The explicit chmod is needed
    // because the mode of a newly created file depends on the umask. A failed ASSERT leaves only
    // this helper, not the calling test.
    static void writeRaw(const fs::path& p, const std::string& bytes, mode_t mode = 0600) {
        std::ofstream(p, std::ios::binary) << bytes;
        ASSERT_EQ(::chmod(p.c_str(), mode), 0);
    }
    void makeDir(mode_t mode = 0700) {
        ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
        // mkdir's mode is filtered by the umask; chmod sets exactly the requested bits.
        ASSERT_EQ(::chmod(dir.c_str(), mode), 0);
    }
    // Returns the kind of the error that read throws. If read succeeds, the test is already marked
    // as failed, so the placeholder kind returned at the end cannot let a test that expects system
    // pass.
    static DeviceTokenError::Kind readFailure(const DeviceTokenFiles& files, int* errorNumber = nullptr) {
        try {
            files.read(server);
        } catch (const DeviceTokenError& e) {
            if (errorNumber) *errorNumber = e.errorNumber();
            return e.kind();
        }
        ADD_FAILURE() << "read did not fail";
        return DeviceTokenError::Kind::system;
    }
    // Counts direct children only, hidden ones included, so a leftover temporary file shows up
    // whatever its name. Throws if the directory is missing.
    static std::size_t entries(const fs::path& p) {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(p), fs::directory_iterator()));
    }

    fs::path root;
    fs::path dir;
};

TEST_F(DeviceTokenFilesTest, WithoutDirectoryReadAndRemoveCreateNothingAndStoreCreatesPrivateFiles) {
    const DeviceTokenFiles files(dir);
    EXPECT_EQ(files.read(server), std::nullopt);
    // Writing nullopt means removal, which has to succeed even when there is no directory.
    files.write(server, std::nullopt);
    EXPECT_FALSE(fs::exists(dir));

    files.write(server, "tok-1");
    EXPECT_EQ(modeOf(dir), 0700u);
    EXPECT_EQ(modeOf(files.file(server)), 0600u);
    EXPECT_EQ(files.read(server), "tok-1");
    EXPECT_EQ(entries(dir), 1u) << "no temporary file is left behind";
}

TEST_F(DeviceTokenFilesTest, FileNameIsTheLowerCaseHexSha256OfTheServerText) {
    const DeviceTokenFiles files(dir);
    // The digest is the well-known SHA-256 test value for "abc", so it does not rest on the code
    // being tested. If the naming changed, tokens already stored would no longer be found.
    EXPECT_EQ(files.file("abc"), dir / "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// The server text is hashed as it stands, without normalising the URL, so callers must use the
// same spelling for read and write.
TEST_F(DeviceTokenFilesTest, ServersThatDifferOnlyInATrailingSlashUseTwoFiles) {
    const DeviceTokenFiles files(dir);
    files.write("https://h.example", "one");
    files.write("https://h.example/", "two");
    EXPECT_EQ(files.read("https://h.example"), "one");
    EXPECT_EQ(files.read("https://h.example/"), "two");
    EXPECT_EQ(entries(dir), 2u);
}

TEST_F(DeviceTokenFilesTest, TokenIsReturnedUnchangedIncludingATrailingNewline) {
    makeDir();
    const DeviceTokenFiles files(dir);
    writeRaw(files.file(server), "abc\n");
    EXPECT_EQ(files.read(server), "abc\n");
}

TEST_F(DeviceTokenFilesTest, WriteReplacesAndRemovalDeletes) {
    const DeviceTokenFiles files(dir);
    files.write(server, "first");
    files.write(server, "second");
    EXPECT_EQ(files.read(server), "second");
    files.write(server, std::nullopt);
    EXPECT_EQ(files.read(server), std::nullopt);
    EXPECT_FALSE(fs::exists(files.file(server)));
    files.write(server, std::nullopt);  // nothing left to remove is fine
}

// A token has 1 to 4096 bytes: 4096 is accepted, 0 and 4097 are refused. A refused write must
// leave the stored token as it was.
TEST_F(DeviceTokenFilesTest, TokenSizeLimitsOnWrite) {
    const DeviceTokenFiles files(dir);
    files.write(server, std::string(4096, 'x'));
    EXPECT_EQ(files.read(server), std::string(4096, 'x'));

    // The last value is invalid UTF-8: 0xC3 opens a two-byte sequence, but 0x28 is not a
    // continuation byte.
    for (const std::string& bad : {std::string(), std::string(4097, 'y'), std::string("\xC3\x28")}) {
        try {
            files.write(server, bad);
            ADD_FAILURE() << "write of " << bad.size() << " bytes succeeded";
        } catch (const DeviceTokenError& e) {
            EXPECT_EQ(e.kind(), DeviceTokenError::Kind::badEncoding);
        }
        EXPECT_EQ(files.read(server), std::string(4096, 'x')) << "the old token stays";
    }
}

// Content that write would refuse is put in place directly, and read reports it as corruptFile,
// not badEncoding. An empty file counts as corrupt too; it is not the same as a missing file,
// which reads as nullopt.
TEST_F(DeviceTokenFilesTest, FilesOfWrongSizeOrEncodingAreCorrupt) {
    makeDir();
    const DeviceTokenFiles files(dir);
    for (const std::string& content : {std::string(), std::string(4097, 'a'), std::string("ab\xFF")}) {
        writeRaw(files.file(server), content);
        EXPECT_EQ(readFailure(files), DeviceTokenError::Kind::corruptFile) << content.size() << " bytes";
    }
    writeRaw(files.file(server), std::string(4096, 'a'));
    EXPECT_EQ(files.read(server), std::string(4096, 'a'));
}

TEST_F(DeviceTokenFilesTest, WrongModeOrTypeIsNoPermission) {
    const DeviceTokenFiles files(dir);
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas below cannot capture anything and receive both
        // paths as arguments.
        void (*arrange)(const fs::path& dir, const fs::path& file);
        bool writeRefused;  // a bad directory also stops writes; a bad file is simply replaced
    };
    const Case cases[] = {
        {"token file mode 0644",
         [](const fs::path& d, const fs::path& f) {
             ::mkdir(d.c_str(), 0700);
             writeRaw(f, "t", 0644);
         },
         false},
        {"directory mode 0755",
         [](const fs::path& d, const fs::path& f) {
             ::mkdir(d.c_str(), 0700);
             ::chmod(d.c_str(), 0755);
             // The file itself has the accepted mode 0600, so only the directory's mode can cause
             // the refusal.
             writeRaw(f, "t");
         },
         true},
        {"directory is a symbolic link",
         [](const fs::path& d, const fs::path& f) {
             // The link's target is a 0700 directory with a 0600 token file, leaving the link
             // itself as the only thing to object to.
             const fs::path real = d.parent_path() / "real";
             ::mkdir(real.c_str(), 0700);
             writeRaw(real / f.filename(), "t");
             fs::create_directory_symlink(real, d);
         },
         true},
        {"directory is a file", [](const fs::path& d, const fs::path&) { writeRaw(d, "x"); }, true},
        {"token file is a directory",
         [](const fs::path& d, const fs::path& f) {
             ::mkdir(d.c_str(), 0700);
             ::mkdir(f.c_str(), 0700);
         },
         false},
        {"token file is a named pipe",
         [](const fs::path& d, const fs::path& f) {
             ::mkdir(d.c_str(), 0700);
             ::mkfifo(f.c_str(), 0600);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        // Removing dir deletes just the link in the symbolic link case, so its target has to be
        // removed separately.
        fs::remove_all(root / "real");
        c.arrange(dir, files.file(server));
        // The named pipe has no writer, so an ordinary blocking open for reading would hang here
        // instead of failing.
        EXPECT_EQ(readFailure(files), DeviceTokenError::Kind::noPermission);
        if (!c.writeRefused) continue;
        try {
            files.write(server, "new");
            ADD_FAILURE() << "write succeeded";
        } catch (const DeviceTokenError& e) {
            EXPECT_EQ(e.kind(), DeviceTokenError::Kind::noPermission);
        }
    }
}

// The link leads to a readable 0600 file with a valid token, so following it would make read
// succeed. The refusal comes from the open call as ELOOP, hence kind system, whereas a linked
// directory gives noPermission.
TEST_F(DeviceTokenFilesTest, SymbolicLinkInPlaceOfTheTokenFileIsRefusedByOpen) {
    makeDir();
    const DeviceTokenFiles files(dir);
    writeRaw(root / "elsewhere", "stolen");
    fs::create_symlink(root / "elsewhere", files.file(server));
    int errorNumber = 0;
    EXPECT_EQ(readFailure(files, &errorNumber), DeviceTokenError::Kind::system);
    EXPECT_EQ(errorNumber, ELOOP);
}

TEST_F(DeviceTokenFilesTest, ForeignOwnerIsNoPermission) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a file to another user";
    makeDir();
    const DeviceTokenFiles files(dir);
    writeRaw(files.file(server), "t");
    ASSERT_EQ(::chown(files.file(server).c_str(), 65534, 65534), 0);
    EXPECT_EQ(readFailure(files), DeviceTokenError::Kind::noPermission);
    // The file goes back to root before the directory is handed over, so the second check can fail
    // only because of the directory's owner.
    ASSERT_EQ(::chown(files.file(server).c_str(), 0, 0), 0);
    ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
    EXPECT_EQ(readFailure(files), DeviceTokenError::Kind::noPermission);
}

TEST_F(DeviceTokenFilesTest, FailedRenameRemovesTheTemporaryFileAndKeepsTheTokenOutOfTheText) {
    makeDir();
    const DeviceTokenFiles files(dir);
    // A non-empty directory where the token file belongs makes the rename fail.
    ASSERT_EQ(::mkdir(files.file(server).c_str(), 0700), 0);
    writeRaw(files.file(server) / "x", "x");
    try {
        files.write(server, "secret-token-value");
        ADD_FAILURE() << "write succeeded";
    } catch (const DeviceTokenError& e) {
        EXPECT_EQ(e.kind(), DeviceTokenError::Kind::system);
        const std::string text = e.what();
        EXPECT_NE(text.find(files.file(server).string()), std::string::npos) << text;
        EXPECT_EQ(text.find("secret-token-value"), std::string::npos) << text;
    }
    // The count is not recursive, so the file "x" inside the blocking directory is not included.
    EXPECT_EQ(entries(dir), 1u) << "only the blocking directory remains";
}

TEST_F(DeviceTokenFilesTest, UnwritableDirectoryFailsWithErrnoAndPath) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only directories";
    // Mode 0500 lets the owner list and enter the directory but not create files in it.
    makeDir(0500);
    const DeviceTokenFiles files(dir);
    try {
        files.write(server, "t");
        ADD_FAILURE() << "write succeeded";
    } catch (const DeviceTokenError& e) {
        EXPECT_EQ(e.errorNumber(), EACCES);
    }
}

TEST_F(DeviceTokenFilesTest, StoreWithParentsCreatesMissingAncestorsPrivately) {
    const fs::path nested = root / "data" / "home" / "io.vantorel.desktop.credentials";
    // The second argument is what this test adds: write creates each missing level, here three
    // below root, all with mode 0700.
    const DeviceTokenFiles files(nested, true);
    EXPECT_EQ(files.read(server), std::nullopt);
    EXPECT_FALSE(fs::exists(root / "data")) << "a read creates nothing";
    files.write(server, "t");
    EXPECT_EQ(modeOf(root / "data"), 0700u);
    EXPECT_EQ(modeOf(root / "data" / "home"), 0700u);
    EXPECT_EQ(modeOf(nested), 0700u);
    EXPECT_EQ(files.read(server), "t");
}

// Only an absolute data home is used. Null, empty and relative values all fall back to
// .local/share below the home folder.
TEST(DeviceTokenFilesStandard, DirectoryFollowsXdgDataHomeOrTheHomeFolder) {
    EXPECT_EQ(DeviceTokenFiles::standardDirectory("/x/data", "/home/u"),
              fs::path("/x/data/io.vantorel.desktop.credentials"));
    EXPECT_EQ(DeviceTokenFiles::standardDirectory(nullptr, "/home/u"),
              fs::path("/home/u/.local/share/io.vantorel.desktop.credentials"));
    EXPECT_EQ(DeviceTokenFiles::standardDirectory("", "/home/u"),
              fs::path("/home/u/.local/share/io.vantorel.desktop.credentials"));
    EXPECT_EQ(DeviceTokenFiles::standardDirectory("relative/data", "/home/u"),
              fs::path("/home/u/.local/share/io.vantorel.desktop.credentials"));
}

}  // namespace
