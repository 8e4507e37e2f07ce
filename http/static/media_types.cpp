#include "http/static/media_types.h"

#include <atomic>
#include <fstream>
#include <sstream>

namespace scribrel::http {

namespace {

std::string lowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Adds the UTF-8 charset to text types that name none.
std::string withCharset(std::string_view type) {
    std::string t(type);
    std::string lower = lowerAscii(t);
    if (lower.rfind("text/", 0) == 0 && lower.find("charset=") == std::string::npos) t += "; charset=utf-8";
    return t;
}

constexpr std::pair<std::string_view, std::string_view> kBuiltin[] = {
    {".avif", "image/avif"},
    {".css", "text/css"},
    {".csv", "text/csv"},
    {".gif", "image/gif"},
    {".gz", "application/gzip"},
    {".htm", "text/html"},
    {".html", "text/html"},
    {".ico", "image/vnd.microsoft.icon"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".markdown", "text/markdown"},
    {".md", "text/markdown"},
    {".mjs", "text/javascript"},
    {".mp3", "audio/mpeg"},
    {".mp4", "video/mp4"},
    {".oga", "audio/ogg"},
    {".ogg", "audio/ogg"},
    {".ogv", "video/ogg"},
    {".otf", "font/otf"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".ttf", "font/ttf"},
    {".txt", "text/plain"},
    {".wasm", "application/wasm"},
    {".wav", "audio/wav"},
    {".webm", "video/webm"},
    {".webmanifest", "application/manifest+json"},
    {".webp", "image/webp"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".xml", "text/xml"},
    {".zip", "application/zip"},
};

}  // namespace

MediaTypes::MediaTypes() {
    for (auto& [ext, type] : kBuiltin) set(ext, type);
}

void MediaTypes::set(std::string_view ext, std::string_view type) {
    std::string t = withCharset(type);
    exact_[std::string(ext)] = t;
    lower_[lowerAscii(ext)] = std::move(t);
}

void MediaTypes::load(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string type, ext;
        if (!(fields >> type) || type[0] == '#' || type.find('/') == std::string::npos) continue;
        while (fields >> ext) {
            if (ext[0] == '#') break;
            set("." + ext, type);
        }
    }
}

std::string_view MediaTypes::byExtension(std::string_view ext) const {
    if (ext.empty()) return "";
    if (auto it = exact_.find(std::string(ext)); it != exact_.end()) return it->second;
    if (auto it = lower_.find(lowerAscii(ext)); it != lower_.end()) return it->second;
    return "";
}

namespace {
std::atomic<const MediaTypes*> loaded{nullptr};
}

const MediaTypes& systemMediaTypes() {
    static const MediaTypes table = [] {
        MediaTypes t;
        t.load("/etc/mime.types");
        return t;
    }();
    loaded.store(&table, std::memory_order_release);
    return table;
}

const MediaTypes* loadedMediaTypes() {
    return loaded.load(std::memory_order_acquire);
}

std::string_view extensionOf(std::string_view path) {
    for (size_t i = path.size(); i > 0; --i) {
        char c = path[i - 1];
        if (c == '/') return {};
        if (c == '.') return path.substr(i - 1);
    }
    return {};
}

}  // namespace scribrel::http
