/*
 * Stores each server's token in its own file inside one private directory. Both read and write go
 * through checkDirectory first, which creates the directory only when there is a token to store.
 * Reading verifies the opened file's type, owner, mode and size before using its bytes. Writing
 * fills a temporary file beside the target and renames it into place, and the two small guard
 * classes remove the leftovers when a step throws.
 */
#include "app/signin/DeviceTokenFiles.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "app/signin/DeviceTokenError.h"
#include "core/crypto/Sha256.h"
#include "core/crypto/Utf8.h"
#include "core/models/Uuid.h"

namespace vantorel {

namespace {

constexpr const char* directoryName = "io.vantorel.desktop.credentials";

// The mask 077 covers the group and other bits: mode 0600 gives 0 and passes, 0640 leaves 040 and
// fails. The effective user is compared because file access uses it.
bool isPrivateToUs(const struct stat& st) { return st.st_uid == ::geteuid() && (st.st_mode & 077) == 0; }

// Closes `fd` when it goes out of scope; a failing close is ignored.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { reset(); }
    int get() const { return fd_; }
    // Closes now and returns close()'s errno, or 0.
    int reset() {
        if (fd_ < 0) return 0;
        const int result = ::close(fd_);
        // Forgotten even when close fails: Linux has released the number by then, and a second
        // close could hit a descriptor opened since.
        fd_ = -1;
        return result == 0 ? 0 : errno;
    }

private:
    int fd_;
};

// Unlinks the path when it goes out of scope; after a successful rename this
// finds nothing, which is fine.
class TemporaryPath {
public:
    explicit TemporaryPath(std::filesystem::path path) : path_(std::move(path)) {}
    TemporaryPath(const TemporaryPath&) = delete;
    TemporaryPath& operator=(const TemporaryPath&) = delete;
    ~TemporaryPath() { ::unlink(path_.c_str()); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// An unset or empty `home` falls back to the user database; the result is empty when that has no
// entry either.
std::string homeDirectory(const char* home) {
    if (home && *home) return home;
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    // The entry's strings lie in `buffer`, so the return copies the path before the buffer is
    // freed.
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return {};
}

}  // namespace

DeviceTokenFiles::DeviceTokenFiles(std::filesystem::path directory, bool createParents)
    : directory_(std::move(directory)), createParents_(createParents) {}

std::filesystem::path DeviceTokenFiles::standardDirectory(const char* xdgDataHome, const char* home) {
    // A relative $XDG_DATA_HOME is invalid and ignored, as the base directory rules say.
    std::filesystem::path dataHome;
    if (xdgDataHome && *xdgDataHome && std::filesystem::path(xdgDataHome).is_absolute()) {
        dataHome = xdgDataHome;
    } else {
        const std::string h = homeDirectory(home);
        // With an empty directory path, read() later finds nothing stored and writing a token
        // throws.
        if (h.empty()) return {};
        dataHome = std::filesystem::path(h) / ".local" / "share";
    }
    return dataHome / directoryName;
}

const DeviceTokenFiles& DeviceTokenFiles::standard() {
    // The environment is read once, at the first call; later changes to it have no effect.
    static const DeviceTokenFiles store(standardDirectory(std::getenv("XDG_DATA_HOME"), std::getenv("HOME")), true);
    return store;
}

// Hashing gives a fixed-length hex name, so slashes or dots in the server text cannot form a path.
// The text must match exactly: another spelling of the same server means another file.
std::filesystem::path DeviceTokenFiles::file(std::string_view server) const { return directory_ / sha256Hex(server); }

void DeviceTokenFiles::createParents() const {
    // Makes each missing ancestor with mode 0700, outermost first.
    std::filesystem::path prefix;
    const std::filesystem::path parent = directory_.parent_path();
    for (const auto& part : parent) {
        prefix /= part;
        struct stat st {};
        // stat follows symbolic links, so an ancestor may be a link to a directory. The store's
        // own directory is examined with lstat and may not.
        if (::stat(prefix.c_str(), &st) == 0) continue;
        if (errno != ENOENT) throw DeviceTokenError::system(errno, "examine", prefix);
        // EEXIST means another process made it between the two calls, which is just as good.
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
            throw DeviceTokenError::system(errno, "create", prefix);
    }
}

// Returns false only when the directory is missing and `create` is false; other problems throw.
bool DeviceTokenFiles::checkDirectory(bool create) const {
    if (create) {
        if (createParents_) createParents();
        // An existing directory is accepted here and still has to pass the checks below.
        if (::mkdir(directory_.c_str(), 0700) != 0 && errno != EEXIST)
            throw DeviceTokenError::system(errno, "create", directory_);
    }
    struct stat st {};
    if (::lstat(directory_.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode) || !isPrivateToUs(st)) throw DeviceTokenError::noPermission(directory_);
        return true;
    }
    if (!create && errno == ENOENT) return false;
    throw DeviceTokenError::system(errno, "examine", directory_);
}

std::optional<std::string> DeviceTokenFiles::read(std::string_view server) const {
    if (!checkDirectory(false)) return std::nullopt;
    const std::filesystem::path path = file(server);
    // O_NOFOLLOW makes a symbolic link fail to open, and O_NONBLOCK keeps a FIFO of that name from
    // blocking before its type is known.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT) return std::nullopt;
        throw DeviceTokenError::system(errno, "open", path);
    }
    struct stat st {};
    // Examines the open descriptor, not the path, so the checks apply to the very file that is
    // read.
    if (::fstat(fd.get(), &st) != 0) throw DeviceTokenError::system(errno, "examine", path);
    if (!S_ISREG(st.st_mode) || !isPrivateToUs(st)) throw DeviceTokenError::noPermission(path);
    if (st.st_size < 1 || st.st_size > static_cast<off_t>(maxTokenBytes)) throw DeviceTokenError::corruptFile(path);

    // Reads up to one byte more than allowed, so a file that grew after the
    // fstat shows up as a size mismatch.
    std::string bytes(maxTokenBytes + 1, '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0) {
            // A signal interrupted the call before any data came; try again.
            if (errno == EINTR) continue;
            throw DeviceTokenError::system(errno, "read", path);
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    // Also catches a file that shrank after the fstat.
    if (got != static_cast<std::size_t>(st.st_size)) throw DeviceTokenError::corruptFile(path);
    bytes.resize(got);
    if (!isValidUtf8(bytes)) throw DeviceTokenError::corruptFile(path);
    return bytes;
}

void DeviceTokenFiles::write(std::string_view server, const std::optional<std::string>& token) const {
    if (!checkDirectory(token.has_value())) return;  // nothing stored, nothing to remove
    const std::filesystem::path path = file(server);

    if (!token) {
        // A file that is already gone counts as removed.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) throw DeviceTokenError::system(errno, "remove", path);
        return;
    }

    const std::string& bytes = *token;
    if (bytes.empty() || bytes.size() > maxTokenBytes || !isValidUtf8(bytes)) throw DeviceTokenError::badEncoding();

    // Backups: Linux has no per-directory exclusion flag, so there is nothing to mark.

    const TemporaryPath temporary(directory_ / newUuid());
    // O_EXCL insists on a new file, and mode 0600 is what read() later demands. The file lies in
    // the target's directory because rename cannot cross file systems.
    FileDescriptor fd(::open(temporary.path().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) throw DeviceTokenError::system(errno, "create", temporary.path());

    std::size_t written = 0;
    // write may take only part of the data, so the loop continues from the bytes already written.
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw DeviceTokenError::system(errno, "write", temporary.path());
        }
        written += static_cast<std::size_t>(n);
    }
    // The data reaches the disk before the rename makes it the token file, so
    // a crash leaves either the old token or the whole new one.
    if (::fsync(fd.get()) != 0) throw DeviceTokenError::system(errno, "write", temporary.path());
    // Closed by hand because the destructor would ignore the error, and a failed close must
    // prevent the rename.
    if (const int error = fd.reset(); error != 0) throw DeviceTokenError::system(error, "write", temporary.path());
    // Replaces an existing token in one step: another process opens either the old file or the new
    // one, and one that is already reading keeps the old.
    if (::rename(temporary.path().c_str(), path.c_str()) != 0) throw DeviceTokenError::system(errno, "replace", path);
}

}  // namespace vantorel
