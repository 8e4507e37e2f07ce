#include "http/static/file_server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "error/error.h"
#include "fs/cached.h"
#include "fs/directory.h"
#include "fs/fd.h"
#include "fs/path.h"
#include "http/date.h"
#include "http/diagnostic.h"
#include "http/html.h"
#include "http/static/conditional.h"
#include "http/static/encoding.h"
#include "http/static/media_types.h"
#include "http/static/ranges.h"
#include "http/static/sniff.h"
#include "threads/blocking_pool.h"

namespace scribrel::http {

namespace {

void serveError(ResponseWriter& w, std::string_view text, int status) {
    Headers& h = w.header();
    h.erase("Content-Length");
    h.erase("Cache-Control");
    h.erase("Content-Encoding");
    h.erase("Etag");
    h.erase("Last-Modified");
    h.set("Content-Type", "text/plain; charset=utf-8");
    h.set("X-Content-Type-Options", "nosniff");
    w.writeHeader(status);
    std::string body(text);
    body += '\n';
    w.write(body);
}

void serveErrno(ResponseWriter& w, int err) {
    switch (err) {
        case ENOENT:
        case ENOTDIR:  // a component of the path is a file
            serveError(w, "404 page not found", 404);
            return;
        case EACCES:
        case EPERM:
            serveError(w, "403 Forbidden", 403);
            return;
        default:
            serveError(w, "500 Internal Server Error", 500);
    }
}

// A redirect relative to the request's own URL, keeping its query.
void localRedirect(ResponseWriter& w, const Request& r, std::string location) {
    if (!r.rawQuery.empty()) {
        location += '?';
        location += r.rawQuery;
    }
    w.header().set("Location", location);
    w.writeHeader(301);
}

// The last element of a slash-separated path, trailing slashes ignored; "/"
// for a path of slashes only.
std::string_view lastElement(std::string_view p) {
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    if (p == "/") return p;
    auto slash = p.rfind('/');
    return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

bool isUnreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == '~';
}

// An entry name as a relative URL path: everything but unreserved bytes and
// the sub-delimiters allowed in a path is percent-encoded; a ':' in the first
// segment would read as a scheme, so such a name is prefixed with "./".
std::string urlPath(std::string_view name) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : name) {
        auto c = static_cast<unsigned char>(ch);
        if (isUnreserved(c) ||
            std::string_view("$&+,/:;=@").find(static_cast<char>(c)) != std::string_view::npos) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    auto colon = out.find(':');
    if (colon != std::string::npos && colon < out.find('/')) out.insert(0, "./");
    return out;
}

// Sets Last-Modified from the file's modification time and returns that time
// in whole seconds; nothing (and no field) when the file system reports none
// (the epoch itself) or it cannot be written as an HTTP date.
std::optional<std::int64_t> setLastModified(ResponseWriter& w, const struct stat& st) {
    if (st.st_mtim.tv_sec == 0 && st.st_mtim.tv_nsec == 0) return std::nullopt;
    char text[kHttpDateLength];
    if (!writeHttpDate(st.st_mtim.tv_sec, text)) return std::nullopt;
    w.header().set("Last-Modified", std::string_view(text, sizeof text));
    return static_cast<std::int64_t>(st.st_mtim.tv_sec);
}

void writeNotModified(ResponseWriter& w) {
    Headers& h = w.header();
    h.erase("Content-Type");
    h.erase("Content-Length");
    h.erase("Content-Encoding");
    w.writeHeader(304);
}

// Answers 304/412 when a precondition decides the answer; true then.
bool preconditionDecides(ResponseWriter& w, Precondition p) {
    if (p == Precondition::kNotModified) {
        writeNotModified(w);
        return true;
    }
    if (p == Precondition::kFailed) {
        w.writeHeader(412);
        return true;
    }
    return false;
}

void serveListing(ResponseWriter& w, const Request& r, fs::Fd& dirFd, const struct stat& st,
                  const std::string& fsPath) {
    auto mtime = setLastModified(w, st);
    if (preconditionDecides(w, evaluateConditions(r.verb, r.headers, mtime).precondition)) return;

    auto entries = fs::readDirectory(std::move(dirFd), fsPath);
    if (!entries) {
        writeDiagnostic("http: error reading directory: " + entries.error().text());
        serveError(w, "Error reading directory", 500);
        return;
    }

    std::string page =
        "<!doctype html>\n"
        "<meta name=\"viewport\" content=\"width=device-width\">\n"
        "<pre>\n";
    for (const fs::DirEntry& e : *entries) {
        std::string name = e.type == fs::EntryType::kDirectory ? e.name + "/" : e.name;
        page += "<a href=\"";
        appendHtmlEscaped(page, urlPath(name));
        page += "\">";
        appendHtmlEscaped(page, name);
        page += "</a>\n";
    }
    page += "</pre>\n";
    w.header().set("Content-Type", "text/html; charset=utf-8");
    w.write(page);
}

// Up to kSniffLength bytes from the start of a regular file; a read error
// leaves what was read before it.
std::string leadingBytes(int fd) {
    std::string buf(kSniffLength, '\0');
    size_t got = 0;
    while (got < buf.size()) {
        ssize_t n = ::pread(fd, buf.data() + got, buf.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    buf.resize(got);
    return buf;
}

// NAME.gz beside a regular file NAME: served in its place, coded, when the
// request allows gzip and asks for no range (a range request, and one that
// does not allow gzip, get the file itself as they always did).
struct Gzipped {
    fs::Fd fd;
    struct stat st;
};

// The gzip-coded answer: the media type of the file itself, the coded
// file's length, Last-Modified and an entity-tag of its own; no ranges.
void serveGzipped(ResponseWriter& w, const Request& r, std::string_view type, Gzipped& gz) {
    Headers& h = w.header();
    const std::string etag = gzipEntityTag(gz.st);
    h.set("Vary", "Accept-Encoding");
    h.set("ETag", etag);
    auto mtime = setLastModified(w, gz.st);
    if (preconditionDecides(w, evaluateConditions(r.verb, r.headers, mtime, etag).precondition)) return;
    h.set("Content-Type", type);
    h.set("Content-Encoding", "gzip");
    const auto size = static_cast<std::uint64_t>(gz.st.st_size);
    h.set("Content-Length", std::to_string(size));
    w.writeHeader(200);
    if (r.method != "HEAD") w.writeFile({std::make_shared<fs::Fd>(gz.fd.release()), 0, size});
}

// knownType: the media type when the caller has already settled it; else it
// is looked up (or sniffed) here, after the preconditions.
void serveFile(ResponseWriter& w, const Request& r, fs::Fd& fd, const struct stat& st, std::string_view name,
               std::optional<std::string_view> knownType = std::nullopt,
               std::optional<Gzipped> gz = std::nullopt) {
    if (gz) {
        std::string_view type = knownType ? *knownType : systemMediaTypes().byExtension(extensionOf(name));
        if (type.empty()) type = sniffContentType(leadingBytes(fd.get()));
        serveGzipped(w, r, type, *gz);
        return;
    }
    auto mtime = setLastModified(w, st);
    ConditionOutcome cond = evaluateConditions(r.verb, r.headers, mtime);
    if (preconditionDecides(w, cond.precondition)) return;

    const bool regular = S_ISREG(st.st_mode);
    // Other kinds of file (a FIFO, a device) have no length to send.
    const std::uint64_t size = regular ? static_cast<std::uint64_t>(st.st_size) : 0;

    std::string_view type = knownType ? *knownType : systemMediaTypes().byExtension(extensionOf(name));
    if (type.empty()) type = sniffContentType(regular ? leadingBytes(fd.get()) : std::string());
    Headers& h = w.header();
    h.set("Content-Type", type);

    RangeSet ranges;
    try {
        if (auto range = r.headers.get("Range"); range && cond.rangeAllowed)
            ranges = parseRange(*range, size);
    } catch (const std::bad_alloc&) {
        // No memory for the ranges of a long Range field: a server may
        // always answer with the whole file instead.
        ranges = RangeSet{};
    }
    switch (ranges.status) {
        case RangeStatus::kIgnore:
        case RangeStatus::kSatisfiable:
            break;
        case RangeStatus::kUnsatisfiable:
            // Clients that ask every answer for a range still get an empty file.
            if (size == 0) break;
            h.set("Content-Range", "bytes */" + std::to_string(size));
            serveError(w, "invalid range: failed to overlap", 416);
            return;
        case RangeStatus::kInvalid:
            h.set("Content-Range", "bytes */" + std::to_string(size));
            serveError(w, "invalid range", 416);
            return;
    }
    std::uint64_t total = 0;
    for (auto& br : ranges.ranges) total += br.length;
    // More bytes asked for than the file holds: overlapping ranges, likely
    // meant to make the server work; the whole file is cheaper.
    if (total > size) ranges.ranges.clear();

    const bool head = r.verb == Method::kHead;
    auto file = std::make_shared<fs::Fd>(fd.release());
    h.set("Accept-Ranges", "bytes");
    std::optional<Multipart> parts;
    if (ranges.ranges.size() > 1) {
        // Everything a multipart body needs is made before its status is
        // written (its pieces' texts, their places in the body, the fields):
        // until then, memory that runs out still gives the whole file.
        try {
            parts = multipartByteranges(ranges.ranges, type, size, randomBoundary());
            w.reserveBody(2 * ranges.ranges.size() + 1);
            h.set("Content-Type", "multipart/byteranges; boundary=" + parts->boundary);
            h.set("Content-Length", std::to_string(parts->length));
        } catch (const std::bad_alloc&) {
            parts.reset();
            ranges.ranges.clear();
            h.set("Content-Type", type);
        }
    }
    if (ranges.ranges.size() == 1) {
        const ByteRange& br = ranges.ranges[0];
        h.set("Content-Range", contentRange(br, size));
        h.set("Content-Length", std::to_string(br.length));
        w.writeHeader(206);
        if (!head) w.writeFile({file, static_cast<off_t>(br.start), br.length});
    } else if (parts) {
        // From the status on, nothing is allocated: the texts are handed over
        // into the room reserved for them, each after a file's piece.
        Multipart& m = *parts;
        w.writeHeader(206);
        if (head) return;
        for (size_t i = 0; i < ranges.ranges.size(); ++i) {
            w.writeString(std::move(m.heads[i]));
            w.writeFile({file, static_cast<off_t>(ranges.ranges[i].start), ranges.ranges[i].length});
        }
        w.writeString(std::move(m.tail));
    } else {
        h.set("Content-Length", std::to_string(size));
        w.writeHeader(200);
        if (!head) w.writeFile({file, 0, size});
    }
}

int openFile(const char* path, int dirFd = AT_FDCWD) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    return ::openat(dirFd, path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
}

// The media type of a regular file named name, when it needs nothing from
// the disk: from the extension, or sniffed from bytes the page cache holds.
std::optional<std::string_view> cachedType(int fd, const struct stat& st, std::string_view name,
                                           const MediaTypes& types) {
    std::string_view type = types.byExtension(extensionOf(name));
    if (!type.empty()) return type;
    std::string head(std::min<std::uint64_t>(kSniffLength, static_cast<std::uint64_t>(st.st_size)), '\0');
    struct iovec iov = {head.data(), head.size()};
    // RWF_NOWAIT: only what the page cache holds; a short read means the
    // rest is on the disk.
    if (!head.empty() && ::preadv2(fd, &iov, 1, 0, RWF_NOWAIT) != static_cast<ssize_t>(head.size()))
        return std::nullopt;
    return sniffContentType(head);
}

// How serve opens and types what it answers with. The cached opener never
// waits: it finds files through the kernel's caches alone and sniffs only
// bytes the page cache holds, and it answers only a regular file, a
// directory's index page, a directory's redirect and the index page's
// redirect; in every other case (anything it would have to wait for, a
// listing, an error, a FIFO) it declines, and serve returns false with w
// untouched. The plain opener opens as anything may that can wait, and
// answers everything.
class Opener {
public:
    static Opener cached(const MediaTypes& types) { return Opener(&types); }
    static Opener plain() { return Opener(nullptr); }

    bool answersAll() const { return types_ == nullptr; }

    // What the request's path names. One that ends in a slash must be a
    // directory: the cached opener takes it as a handle only (enough to find
    // its index page in), but one that may be read all the same, as the
    // plain open requires.
    fs::Fd open(const char* path, bool directory) const {
        if (answersAll()) return fs::Fd(openFile(path));
        if (!directory) return fs::openCached(path);
        fs::Fd dir = fs::openCachedDirectory(path);
        if (dir.valid() && ::faccessat(dir.get(), "", R_OK, AT_EMPTY_PATH | AT_EACCESS) != 0) return fs::Fd();
        return dir;
    }
    // The gzip copy beside the file at path (path + ".gz").
    fs::Fd openGzipCopy(const std::string& path) const {
        std::string gz = path;
        gz += ".gz";
        return open(gz.c_str(), false);
    }
    fs::Fd openIn(int dirFd, const char* name) const {
        return answersAll() ? fs::Fd(openFile(name, dirFd)) : fs::openCached(name, dirFd);
    }
    // The media type as far as it is settled before the answer starts: the
    // cached opener settles it (false when it cannot without waiting); the
    // plain one leaves it to serveFile, after the preconditions.
    bool settleType(int fd, const struct stat& st, std::string_view name,
                    std::optional<std::string_view>& type) const {
        if (answersAll()) return true;
        if (!S_ISREG(st.st_mode)) return false;
        type = cachedType(fd, st, name, *types_);
        return type.has_value();
    }

private:
    explicit Opener(const MediaTypes* types) : types_(types) {}
    const MediaTypes* types_;  // the cached opener's table
};

// openGzipped opens NAME.gz through the opener (an invalid Fd with errno set
// when it cannot; EAGAIN from the cached opener: it would have to wait).
template <class OpenGzipped>
bool serveTyped(ResponseWriter& w, const Request& r, fs::Fd& fd, const struct stat& st, std::string_view name,
                const Opener& open, OpenGzipped openGzipped) {
    std::optional<std::string_view> type;
    if (!open.settleType(fd.get(), st, name, type)) return false;
    std::optional<Gzipped> gz;
    if (S_ISREG(st.st_mode) && !r.headers.has("Range") && acceptsGzip(r.headers)) {
        fs::Fd gzFd = openGzipped();
        struct stat gzSt;
        if (!gzFd.valid() && errno == EAGAIN && !open.answersAll()) return false;
        if (gzFd.valid() && ::fstat(gzFd.get(), &gzSt) == 0 && S_ISREG(gzSt.st_mode))
            gz.emplace(Gzipped{std::move(gzFd), gzSt});
    }
    serveFile(w, r, fd, st, name, type, std::move(gz));
    return true;
}

// Answers the request from under root; false when open declined (then
// nothing was written).
bool serve(ResponseWriter& w, const Request& r, const std::string& root, const Opener& open) {
    std::string prefixed;
    std::string_view url = r.path;
    if (!url.starts_with('/')) {
        if (!open.answersAll()) return false;
        url = prefixed = "/" + r.path;
    }
    // A zero byte would cut the name short at the system call.
    if (url.find('\0') != std::string_view::npos) {
        if (!open.answersAll()) return false;
        serveError(w, "404 page not found", 404);
        return true;
    }
    // The index page has one URL: its directory's.
    if (url.ends_with("/index.html")) {
        localRedirect(w, r, "./");
        return true;
    }
    // Most paths are clean already.
    std::string cleaned;
    std::string_view name = url;
    if (!fs::isCleanPath(url)) name = cleaned = fs::cleanPath(url);
    // Nothing here waits for another request, so one buffer per thread
    // holds the path.
    thread_local std::string fsPath;
    fsPath.assign(root.empty() ? std::string_view(".") : std::string_view(root));
    if (name != "/") fsPath.append(name);

    const bool slash = url.ends_with('/');
    if (slash) {
        // A directory's index page first, by its path: when it is there and
        // the directory may be read, the answer is the one found below through
        // the directory's own descriptor, without opening, checking and
        // closing that descriptor. Anything else takes the way below.
        thread_local std::string indexPath;
        indexPath.assign(fsPath);
        if (!indexPath.ends_with('/')) indexPath += '/';
        indexPath += "index.html";
        fs::Fd index = open.open(indexPath.c_str(), false);
        struct stat ist;
        if (index.valid() && ::fstat(index.get(), &ist) == 0 && !S_ISDIR(ist.st_mode) &&
            ::faccessat(AT_FDCWD, fsPath.c_str(), R_OK, AT_EACCESS) == 0) {
            return serveTyped(w, r, index, ist, "index.html", open,
                              [&open] { return open.openGzipCopy(indexPath); });
        }
    }
    fs::Fd fd = open.open(fsPath.c_str(), slash);
    struct stat st;
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
        if (!open.answersAll()) return false;
        serveErrno(w, errno);
        return true;
    }
    const bool isDir = S_ISDIR(st.st_mode);
    if (isDir && !slash) {
        localRedirect(w, r, std::string(lastElement(url)) + "/");
        return true;
    }
    if (!isDir && slash) {
        std::string_view base = lastElement(url);
        localRedirect(w, r, "../" + std::string(base == "/" || base == "." ? "" : base));
        return true;
    }
    if (!isDir) {
        return serveTyped(w, r, fd, st, name, open, [&open] { return open.openGzipCopy(fsPath); });
    }

    // A directory answers with its index page when it has one.
    fs::Fd index = open.openIn(fd.get(), "index.html");
    struct stat ist;
    if (index.valid() && ::fstat(index.get(), &ist) == 0 && !S_ISDIR(ist.st_mode))
        return serveTyped(w, r, index, ist, "index.html", open,
                          [&open, &fd] { return open.openIn(fd.get(), "index.html.gz"); });
    if (!open.answersAll()) return false;
    serveListing(w, r, fd, st, fsPath);
    return true;
}

}  // namespace

RequestHandler fileServer(std::string root, bool cachedFastPath) {
    return [root = std::move(root), cachedFastPath](ResponseWriter& w, Request& r) {
        return threads::answerHereElseOnPool([&w, &r, &root, cachedFastPath](threads::Wait wait) {
            if (wait == threads::Wait::kMay) return serve(w, r, root, Opener::plain());
            // Reading the media-type table may wait for the disk: the pool
            // does it first, and the network thread waits until it is there.
            const MediaTypes* types = loadedMediaTypes();
            return cachedFastPath && types && serve(w, r, root, Opener::cached(*types));
        });
    };
}

}  // namespace scribrel::http
