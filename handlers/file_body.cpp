#include "handlers/file_body.h"

#include <utility>

#include "fs/memory.h"

namespace scribrel::handlers {

namespace {

constexpr std::string_view kTail = "}\n";
// A piece is at least this long, so each write to the socket is worth its
// system call; text is escaped kStep bytes at a time, and one step writes at
// most kEncoderRoom(kStep) bytes, so a piece stays below their sum.
constexpr std::size_t kPiece = 64 * 1024;
constexpr std::size_t kStep = 8 * 1024;

std::string headOf(std::string_view name) {
    json::Writer w;
    w.beginObject();
    w.key("name");
    w.string(name);
    w.key("content");
    return w.text();
}

}  // namespace

FileBody::FileBody(std::string_view name, std::string content)
    : head_(headOf(name)),
      content_(std::move(content)),
      encoder_(content_),
      size_(head_.size() + json::encodedSize(content_) + kTail.size()) {}

FileBody::~FileBody() {
    fs::keepBuffer(std::move(content_));
}

bool FileBody::next(std::string& out) {
    if (done_) return false;
    out.reserve(out.size() + head_.size() + kPiece + json::kEncoderRoom(kStep) + kTail.size());
    if (!started_) {
        started_ = true;
        out.append(head_);
    }
    std::size_t goal = out.size() + kPiece;
    while (out.size() < goal) {
        if (!encoder_.next(out, kStep)) {
            out.append(kTail);
            done_ = true;
            return false;
        }
    }
    return true;
}

}  // namespace scribrel::handlers
