/*
 * Gathers an answer in memory as a list of body pieces, with bodySize_ kept as the sum of their
 * lengths. Each write method first fixes the status through writeHeader, even when it has no bytes
 * to add, and drops empty pieces. Text that follows text joins the same piece, while files and
 * sources stay pieces of their own. reset makes the writer ready for another answer.
 */
#include "http/response.h"

namespace scribrel::http {

Headers& ResponseWriter::header() {
    if (!wroteHeader_) return headers_;
    // Late fields go to a separate object, so headers_, which sentHeaders returns, stays as it
    // was.
    if (!late_) late_ = std::make_unique<Headers>();
    return *late_;
}

namespace {

// The most room of a text that reset keeps for the next answer.
constexpr std::size_t kSpareText = 4096;

}  // namespace

void ResponseWriter::reset() {
    headers_.clear();
    late_.reset();
    status_ = 200;
    wroteHeader_ = false;
    // Only the first piece is looked at, and its room replaces spare_ only when it is larger, yet
    // within kSpareText.
    if (!body_.empty()) {
        if (auto* text = std::get_if<std::string>(&body_.front());
            text && text->capacity() <= kSpareText && text->capacity() > spare_.capacity()) {
            spare_ = std::move(*text);
            spare_.clear();
        }
    }
    body_.clear();
    bodySize_ = 0;
}

void ResponseWriter::reserveBody(std::size_t pieces) {
    // reserve counts the total, so the pieces already held are added.
    body_.reserve(body_.size() + pieces);
}

void ResponseWriter::writeHeader(int status) {
    if (wroteHeader_) return;
    wroteHeader_ = true;
    status_ = status;
}

void ResponseWriter::write(std::string_view bytes) {
    writeHeader(200);
    if (bytes.empty()) return;
    bodySize_ += bytes.size();
    if (!body_.empty() && std::holds_alternative<std::string>(body_.back())) {
        std::get<std::string>(body_.back()).append(bytes);
        return;
    }
    std::string& text = std::get<std::string>(body_.emplace_back(std::move(spare_)));
    // A moved-from string has unspecified content; this makes spare_ empty again.
    spare_ = std::string();
    text.assign(bytes);
}

void ResponseWriter::writeString(std::string&& bytes) {
    if (!body_.empty() && std::holds_alternative<std::string>(body_.back())) {
        write(std::string_view(bytes));
        return;
    }
    writeHeader(200);
    if (bytes.empty()) return;
    bodySize_ += bytes.size();
    body_.emplace_back(std::move(bytes));
}

void ResponseWriter::writeFile(FileRange range) {
    writeHeader(200);
    if (range.length == 0) return;
    bodySize_ += range.length;
    body_.emplace_back(std::move(range));
}

void ResponseWriter::writeSource(std::unique_ptr<BodySource> source) {
    // source must not be null. Its size is read before the move below empties the pointer.
    writeHeader(200);
    if (source->size() == 0) return;
    bodySize_ += source->size();
    body_.emplace_back(std::move(source));
}

}  // namespace scribrel::http
