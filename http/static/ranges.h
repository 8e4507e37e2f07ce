// Byte ranges (RFC 9110 section 14): reading a Range header against a
// representation's length, and the framing of a multipart/byteranges body.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace scribrel::http {

struct ByteRange {
    std::uint64_t start = 0;
    std::uint64_t length = 0;  // never 0
};

enum class RangeStatus {
    kIgnore,         // no byte ranges asked for: another unit, or an empty set
    kSatisfiable,    // ranges holds at least one range
    kUnsatisfiable,  // well-formed, but no range overlaps the representation
    kInvalid,        // not a well-formed byte range set
};

struct RangeSet {
    RangeStatus status = RangeStatus::kIgnore;
    std::vector<ByteRange> ranges;  // in the order asked, clamped to the size
};

// Reads a Range value ("bytes=0-99, -500, 1000-") for a representation of
// size bytes. The unit is compared without regard to case; numbers too large
// to hold are taken as "beyond the end".
RangeSet parseRange(std::string_view value, std::uint64_t size);

// "bytes 0-99/1234"
std::string contentRange(const ByteRange& r, std::uint64_t size);

// The text pieces around the parts of a multipart/byteranges body: heads[i]
// precedes the bytes of range i, tail follows the last one.
struct Multipart {
    std::string boundary;
    std::vector<std::string> heads;
    std::string tail;
    std::uint64_t length = 0;  // of the whole body, parts included
};

// contentType: of the representation, repeated in each part ("" for none).
Multipart multipartByteranges(const std::vector<ByteRange>& ranges, std::string_view contentType,
                              std::uint64_t size, std::string boundary);

// 60 hexadecimal digits from the system's random source.
std::string randomBoundary();

}  // namespace scribrel::http
