// The helper page's files, read once at start from the web root. Only the
// names listed in StaticFiles.cpp are served: no path from a request ever
// reaches the file system. Immutable after construction; thread-safe.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel::server {

class StaticFiles {
public:
    struct File {
        std::string contentType;
        std::string body;
    };

    // Throws std::runtime_error when a listed file is missing.
    explicit StaticFiles(const std::string& webRoot);

    // By request path ("/assist", "/web/helper.js").
    const File* find(std::string_view path) const;

private:
    std::map<std::string, File, std::less<>> files_;
};

}  // namespace vantorel::server
