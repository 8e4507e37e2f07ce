// The body of a FileResponse for a large document, made while it is sent:
// the answer holds the document's text once, and its escaped form only a
// piece at a time, instead of beside it whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/response.h"
#include "json/writer.h"

namespace scribrel::handlers {

class FileBody : public http::BodySource {
public:
    // For a non-empty content only: an empty one is left out of the answer,
    // which only the whole-text answer does.
    FileBody(std::string_view name, std::string content);
    // The text's buffer is kept for the next large read.
    ~FileBody() override;
    FileBody(const FileBody&) = delete;
    FileBody& operator=(const FileBody&) = delete;

    std::uint64_t size() const override { return size_; }
    bool next(std::string& out) override;

private:
    std::string head_;     // {"name":"...","content":
    std::string content_;  // the encoder reads from here
    json::StringEncoder encoder_;
    std::uint64_t size_;
    bool started_ = false;
    bool done_ = false;
};

}  // namespace scribrel::handlers
