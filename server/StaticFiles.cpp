#include "server/StaticFiles.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vantorel::server {

namespace {

struct Entry {
    const char* path;
    const char* file;
    const char* contentType;
};

constexpr Entry entries[] = {
    {"/assist", "index.html", "text/html; charset=utf-8"},
    {"/web/helper.css", "helper.css", "text/css; charset=utf-8"},
    {"/web/helper.js", "helper.js", "text/javascript; charset=utf-8"},
    {"/web/video.js", "video.js", "text/javascript; charset=utf-8"},
    {"/web/audio.js", "audio.js", "text/javascript; charset=utf-8"},
    {"/web/chat.js", "chat.js", "text/javascript; charset=utf-8"},
    {"/web/session.js", "session.js", "text/javascript; charset=utf-8"},
    {"/web/picture.js", "picture.js", "text/javascript; charset=utf-8"},
    {"/web/delay.js", "delay.js", "text/javascript; charset=utf-8"},
    {"/web/pointer.js", "pointer.js", "text/javascript; charset=utf-8"},
    {"/web/control.js", "control.js", "text/javascript; charset=utf-8"},
    {"/web/keys.js", "keys.js", "text/javascript; charset=utf-8"},
    {"/web/i18n.js", "i18n.js", "text/javascript; charset=utf-8"},
    {"/web/locales/en.js", "locales/en.js", "text/javascript; charset=utf-8"},
    {"/web/locales/de.js", "locales/de.js", "text/javascript; charset=utf-8"},
    {"/web/icon.svg", "icon.svg", "image/svg+xml"},
};

std::string readFile(const std::string& path) {
    // Binary mode keeps the bytes as they are on disk. An empty file is no error: it gives an
    // empty body.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("missing web file " + path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace

StaticFiles::StaticFiles(const std::string& webRoot) {
    for (const auto& e : entries) {
        files_.emplace(e.path, File{e.contentType, readFile(webRoot + "/" + e.file)});
    }
}

const StaticFiles::File* StaticFiles::find(std::string_view path) const {
    auto it = files_.find(path);
    return it == files_.end() ? nullptr : &it->second;
}

}  // namespace vantorel::server
