/*
 * Builds a lookup from file-name extension to media type out of a constant table and, for the
 * process-wide instance, a mime.types file laid over it. Both sources pass through typeFor and
 * add, which append to two parallel vectors: extensions as written, and the same in lower case.
 * index then sorts both and drops superseded entries, so it must run after a batch of adds and
 * before byExtension's binary search. Entries are only views, so keep first stores whatever text
 * is not a literal. systemMediaTypes builds the shared table once and publishes its address
 * through an atomic pointer, which loadedMediaTypes reads.
 */
#include "http/static/media_types.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>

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
    // The tests run on the lowered copy, so "Text/Plain; Charset=x" counts as having a charset,
    // while the returned string keeps its own case.
    if (lower.rfind("text/", 0) == 0 && lower.find("charset=") == std::string::npos) t += "; charset=utf-8";
    return t;
}

// The literals live as long as the program, so entries may point straight at them. The order here
// carries no meaning, as index sorts.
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

// The whitespace that separates the fields of a mime.types line.
bool isSpace(char c) {
    // Counting '\r' keeps a file with CRLF line ends from leaving it stuck to the last extension.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool hasUpper(std::string_view s) {
    for (char c : s)
        if (c >= 'A' && c <= 'Z') return true;
    return false;
}

// Calls visit(type, exts) for each line of a mime.types text that names a
// type (a first field with a '/', not a comment) and its extensions (the
// fields after it, up to a comment).
template <class Visit>
void forEachLine(std::string_view text, Visit visit) {
    // Reused for each line: the vector handed to visit is valid only during that call.
    std::vector<std::string_view> fields;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // On a last line without a newline nl is npos, and nl + 1 would wrap to 0, removing
        // nothing and looping forever.
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        fields.clear();
        for (size_t i = 0; i < line.size();) {
            while (i < line.size() && isSpace(line[i])) ++i;
            size_t j = i;
            while (j < line.size() && !isSpace(line[j])) ++j;
            // White space at the end of a line leaves j == i, so no empty field is stored and
            // fields[k][0] can always be read.
            if (j > i) fields.push_back(line.substr(i, j - i));
            i = j;
        }
        if (fields.empty() || fields[0][0] == '#' || fields[0].find('/') == std::string_view::npos) continue;
        std::string_view type = fields[0];
        fields.erase(fields.begin());
        // Only a field that begins with '#' starts a comment: "text/html html htm # web" visits
        // with html and htm, but "a#b" remains an extension.
        for (size_t k = 0; k < fields.size(); ++k) {
            if (fields[k][0] == '#') {
                fields.resize(k);
                break;
            }
        }
        visit(type, fields);
    }
}

}  // namespace

MediaTypes::MediaTypes() {
    exact_.reserve(std::size(kBuiltin));
    lower_.reserve(std::size(kBuiltin));
    // The dot is cut off so that these keys have the same form as those of a mime.types file.
    for (auto& [ext, type] : kBuiltin) add(typeFor(type), {ext.substr(1)});
    index();
}

// The returned view points into the new element. A short string may hold its characters inside the
// string object, so a container that moved its elements while growing would leave such views
// dangling.
std::string_view MediaTypes::keep(std::string text) {
    return text_.emplace_back(std::move(text));
}

// The type as answered: text types get the UTF-8 charset, kept beside the
// table; others are the given text itself.
std::string_view MediaTypes::typeFor(std::string_view type) {
    std::string t = withCharset(type);
    // withCharset only ever appends, so equal sizes mean an unchanged type. The caller's own view
    // then comes back, and its text must outlive the table.
    return t.size() == type.size() ? type : keep(std::move(t));
}

void MediaTypes::add(std::string_view type, const std::vector<std::string_view>& exts) {
    for (std::string_view ext : exts) {
        exact_.push_back({ext, type});
        // Both vectors get their entries in the same order, so the later of two wins in each. A
        // copy is stored only when lowering changes something.
        lower_.push_back({hasUpper(ext) ? keep(lowerAscii(ext)) : ext, type});
    }
}

void MediaTypes::index() {
    for (auto* entries : {&exact_, &lower_}) {
        // The sort must be stable: equal extensions stay in the order they were added, which makes
        // the last of a run the newest.
        std::stable_sort(entries->begin(), entries->end(),
                         [](const Entry& a, const Entry& b) { return a.ext < b.ext; });
        // Of entries with the same extension the last one set stays.
        std::vector<Entry>& v = *entries;
        // Compacts in place. out never passes i, so a write lands only on slots already examined
        // and v[i + 1] is still intact when compared.
        size_t out = 0;
        for (size_t i = 0; i < v.size(); ++i)
            if (i + 1 == v.size() || v[i + 1].ext != v[i].ext) v[out++] = v[i];
        v.resize(out);
    }
}

void MediaTypes::load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return;
    std::string text;
    // Read in one piece where the size is known, without growing on the way.
    if (in.seekg(0, std::ios::end); in && in.tellg() > 0) {
        text.resize(static_cast<size_t>(in.tellg()));
        in.seekg(0);
        in.read(text.data(), static_cast<std::streamsize>(text.size()));
        // Cuts the text to what was really read, should the file have yielded less than its size
        // promised.
        text.resize(static_cast<size_t>(in.gcount()));
    } else {
        // Reached when the size is unknown or reported as zero. The error state has to be cleared
        // first, since a failed stream ignores seekg.
        in.clear();
        in.seekg(0);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Stored before parsing, because the extensions, and the types that need no charset, will be
    // views into this text.
    std::string_view kept = keep(std::move(text));
    size_t count = 0;
    // A first pass only counts, so that each vector is enlarged at most once before the second
    // pass fills it.
    forEachLine(kept,
                [&](std::string_view, const std::vector<std::string_view>& exts) { count += exts.size(); });
    exact_.reserve(exact_.size() + count);
    lower_.reserve(lower_.size() + count);
    forEachLine(kept, [&](std::string_view type, const std::vector<std::string_view>& exts) {
        add(typeFor(type), exts);
    });
    // The file's entries were appended behind the existing ones, so on equal extensions the file's
    // type survives.
    index();
}

std::string_view MediaTypes::byExtension(std::string_view ext) const {
    // Every key is an extension without its dot.
    if (ext.empty() || ext[0] != '.') return "";
    ext.remove_prefix(1);
    auto find = [](const std::vector<Entry>& entries, std::string_view key) -> std::string_view {
        auto it = std::lower_bound(entries.begin(), entries.end(), key,
                                   [](const Entry& e, std::string_view k) { return e.ext < k; });
        // lower_bound gives the first key not less than the one sought, which may be a different
        // extension, hence the comparison.
        return it != entries.end() && it->ext == key ? it->type : std::string_view();
    };
    // ".HTML" misses "html" here and finds it in lower_ below. Where a file lists both "C" and
    // "c", this step keeps them apart.
    if (std::string_view t = find(exact_, ext); !t.empty()) return t;
    if (!hasUpper(ext)) return find(lower_, ext);
    return find(lower_, lowerAscii(ext));
}

namespace {
std::atomic<const MediaTypes*> loaded{nullptr};
}

const MediaTypes& systemMediaTypes() {
    // A function-local static is initialised once even when threads arrive together; the others
    // wait until it is complete.
    static const MediaTypes table = [] {
        MediaTypes t;
        t.load("/etc/mime.types");
        return t;
    }();
    // Pairs with the acquire load in loadedMediaTypes: a thread that sees the pointer also sees
    // the finished table. Later calls store the same address again.
    loaded.store(&table, std::memory_order_release);
    return table;
}

const MediaTypes* loadedMediaTypes() {
    return loaded.load(std::memory_order_acquire);
}

std::string_view extensionOf(std::string_view path) {
    for (size_t i = path.size(); i > 0; --i) {
        char c = path[i - 1];
        // A slash before any dot means the last element has no extension; dots in directory names
        // are not reached.
        if (c == '/') return {};
        if (c == '.') return path.substr(i - 1);
    }
    return {};
}

}  // namespace scribrel::http
