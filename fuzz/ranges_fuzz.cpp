// Fuzzes the Range parser: the first 8 bytes give the representation's size,
// the rest is the header value. Every range it returns must lie inside the
// representation.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "http/static/ranges.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    std::uint64_t length = 0;
    if (size >= 8) {
        std::memcpy(&length, data, 8);
        data += 8;
        size -= 8;
    }
    // Keep sizes small now and then, where clamping matters most.
    if (length & 1) length = (length >> 1) % 4096;
    std::string_view value(reinterpret_cast<const char*>(data), size);
    auto set = scribrel::http::parseRange(value, length);
    if ((set.status == scribrel::http::RangeStatus::kSatisfiable) != !set.ranges.empty()) std::abort();
    for (auto& r : set.ranges) {
        if (r.length == 0 || r.start >= length || r.length > length - r.start) std::abort();
        (void)scribrel::http::contentRange(r, length);
    }
    if (set.ranges.size() > 1) {
        auto m = scribrel::http::multipartByteranges(set.ranges, "text/plain", length, "b");
        if (m.heads.size() != set.ranges.size()) std::abort();
    }
    return 0;
}
