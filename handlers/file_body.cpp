#include "handlers/file_body.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "json/writer.h"

namespace scribrel::handlers {

namespace {

constexpr std::string_view kTail = "\"}\n";
// A piece is at least this long, so each write to the socket is worth its
// system call; text is escaped kStep bytes at a time, and one step writes at
// most kEncoderRoom(kStep) bytes, so a piece stays below their sum.
constexpr std::size_t kPiece = 64 * 1024;
constexpr std::size_t kStep = 8 * 1024;
// A document is read kRead bytes at a time: few system calls, and a piece
// that stays in the processor's cache from its read to its escape.
constexpr std::size_t kRead = 64 * 1024;
// What the read buffer holds at most: a read, and what was left of the
// piece before it (less than a step and a character).
constexpr std::size_t kReadRoom = kRead + kStep + json::kCharacterTail;

std::string headOf(std::string_view name) {
    json::Writer w;
    w.beginObject();
    w.key("name");
    w.string(name);
    w.key("content");
    return w.text();
}

// Appends to buf the next bytes of the file from offset on, up to want of
// them: fewer only at the file's end. The error number of a failed read, or 0.
int readOn(int fd, std::string& buf, std::size_t want, std::uint64_t offset) {
    int failure = 0;
    const std::size_t used = buf.size();
    buf.resize_and_overwrite(used + want, [&](char* p, std::size_t n) {
        std::size_t got = used;
        while (got < n) {
            ssize_t r = ::pread(fd, p + got, n - got, static_cast<off_t>(offset + (got - used)));
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) failure = errno;
            if (r <= 0) break;
            got += static_cast<std::size_t>(r);
        }
        return got;
    });
    return failure;
}

}  // namespace

FileBody::FileBody(std::string_view name, std::string content)
    : head_(headOf(name)), text_(std::move(content)) {
    std::uint64_t escaped = 0;
    json::countEscaped(text_, text_.size(), escaped);
    size_ = head_.size() + 1 + escaped + kTail.size();
}

FileBody::FileBody(std::string_view name, storage::OpenDocument doc, std::string text, std::uint64_t escaped,
                   std::string etag)
    : head_(headOf(name)),
      text_(std::move(text)),
      doc_(std::move(doc)),
      etag_(std::move(etag)),
      size_(head_.size() + 1 + escaped + kTail.size()) {}

Result<FileBody::Opened> FileBody::open(std::string_view name, storage::OpenDocument doc) {
    std::string buf;
    buf.reserve(kReadRoom);
    storage::EtagHasher hasher;
    std::uint64_t escaped = 0;
    std::uint64_t read = 0;
    for (;;) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kRead, doc.size - read));
        const std::size_t kept = buf.size();
        if (int e = readOn(doc.fd.get(), buf, want, read)) return Fail(Error::sys("read", doc.path, e));
        const std::size_t got = buf.size() - kept;
        hasher.add(std::string_view(buf).substr(kept));
        read += got;
        // A file cut short after its length was taken ends where it ends:
        // the answer is what this reading found, and the second must find it
        // again.
        const bool last = got < want || read == doc.size;
        const std::size_t stop = last ? buf.size() : buf.size() - json::kCharacterTail;
        const std::size_t taken = json::countEscaped(buf, stop, escaped);
        buf.erase(0, taken);
        if (last) break;
    }
    doc.size = read;
    buf.clear();
    std::string etag = hasher.tag();
    std::unique_ptr<FileBody> body(new FileBody(name, std::move(doc), std::move(buf), escaped, etag));
    return Opened{std::move(body), std::move(etag)};
}

bool FileBody::refill() {
    text_.erase(0, at_);
    at_ = 0;
    const std::size_t kept = text_.size();
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kRead, doc_.size - readTo_));
    if (readOn(doc_.fd.get(), text_, want, readTo_) != 0 || text_.size() - kept != want) return false;
    hasher_.add(std::string_view(text_).substr(kept));
    readTo_ += want;
    return true;
}

bool FileBody::next(std::string& out) {
    if (done_) return false;
    out.reserve(out.size() + head_.size() + 1 + kPiece + json::kEncoderRoom(kStep) + kTail.size());
    const std::size_t before = out.size();
    const bool more = make(out);
    made_ += out.size() - before;
    // More escapes than counted: another version than the first reading's.
    if (made_ > size_ || (!more && doc_.fd.valid() && made_ == size_ && hasher_.tag() != etag_)) {
        out.resize(before);
        done_ = true;
        return false;
    }
    return more;
}

bool FileBody::make(std::string& out) {
    if (!started_) {
        started_ = true;
        out.append(head_);
        out.push_back('"');
    }
    const bool fromFile = doc_.fd.valid();
    if (fromFile && text_.capacity() < kReadRoom) text_.reserve(kReadRoom);
    const std::size_t goal = out.size() + kPiece;
    while (out.size() < goal) {
        bool whole = !fromFile || readTo_ == doc_.size;  // every byte left is in text_
        if (!whole && text_.size() - at_ < kStep + json::kCharacterTail) {
            if (!refill()) {
                // The file gives less than its first reading: the answer
                // cannot be finished.
                done_ = true;
                return false;
            }
            whole = readTo_ == doc_.size;
        }
        if (at_ == text_.size() && whole) {
            done_ = true;
            out.append(kTail);
            return false;
        }
        const std::string_view rest = std::string_view(text_).substr(at_);
        const std::size_t stop = std::min(kStep, whole ? rest.size() : rest.size() - json::kCharacterTail);
        at_ += json::appendEscaped(out, rest, stop);
    }
    return true;
}

}  // namespace scribrel::handlers
