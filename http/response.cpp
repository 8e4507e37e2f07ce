#include "http/response.h"

namespace scribrel::http {

Headers& ResponseWriter::header() {
    if (!wroteHeader_) return headers_;
    if (!late_) late_ = std::make_unique<Headers>();
    return *late_;
}

void ResponseWriter::reset() {
    headers_.clear();
    late_.reset();
    status_ = 200;
    wroteHeader_ = false;
    body_.clear();
    bodySize_ = 0;
}

void ResponseWriter::reserveBody(std::size_t pieces) {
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
    if (!body_.empty() && std::holds_alternative<std::string>(body_.back()))
        std::get<std::string>(body_.back()).append(bytes);
    else
        body_.emplace_back(std::string(bytes));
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
    writeHeader(200);
    if (source->size() == 0) return;
    bodySize_ += source->size();
    body_.emplace_back(std::move(source));
}

}  // namespace scribrel::http
