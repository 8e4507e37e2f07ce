/*
 * Turns a Range header value into clamped start and length pairs, and produces the text needed to
 * send them back. parseRange's ranges can go to contentRange for a single part, or to
 * multipartByteranges, which calls contentRange for each part and adds up the body length without
 * touching file bytes. randomBoundary supplies the separator that multipartByteranges takes as an
 * argument.
 */
#include "http/static/ranges.h"

#include "http/tokens.h"

#include <sys/random.h>

#include <chrono>
#include <limits>
#include <random>

namespace scribrel::http {

namespace {

constexpr std::uint64_t kBeyond = std::numeric_limits<std::uint64_t>::max();

// 1*DIGIT; saturates at `kBeyond`. False when s is empty or holds a non-digit.
bool readNumber(std::string_view s, std::uint64_t& out) {
    if (s.empty()) return false;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        auto d = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying: v * 10 + d fits exactly when v <= (kBeyond - d) / 10. Once
        // saturated, v stays at kBeyond through the remaining digits, which are still checked for
        // being digits.
        v = v > (kBeyond - d) / 10 ? kBeyond : v * 10 + d;
    }
    out = v;
    return true;
}

}  // namespace

RangeSet parseRange(std::string_view value, std::uint64_t size) {
    RangeSet out;
    auto eq = value.find('=');
    // Without '=' or with another unit the default status, kIgnore, is returned.
    if (eq == std::string_view::npos || !equalFold(trimOws(value.substr(0, eq)), "bytes")) return out;

    bool unsatisfied = false;
    std::string_view rest = value.substr(eq + 1);
    while (true) {
        auto comma = rest.find(',');
        std::string_view item = trimOws(rest.substr(0, comma));
        // Empty list elements are skipped, so "bytes=,0-4" is one range and "bytes=," ends as
        // kIgnore.
        if (!item.empty()) {
            auto dash = item.find('-');
            // One malformed element rejects the whole set, including ranges already collected.
            if (dash == std::string_view::npos) return {RangeStatus::kInvalid, {}};
            std::string_view first = trimOws(item.substr(0, dash)), last = trimOws(item.substr(dash + 1));
            std::uint64_t a = 0, b = 0;
            if (first.empty()) {
                // A suffix: the last b bytes; zero of them, or of an empty
                // representation, cannot be satisfied.
                if (!readNumber(last, b)) return {RangeStatus::kInvalid, {}};
                if (b == 0 || size == 0) {
                    unsatisfied = true;
                } else {
                    // For size 1000, "-500" gives start 500 and length 500; "-2000" is cut to the
                    // whole 1000 bytes.
                    std::uint64_t n = b < size ? b : size;
                    out.ranges.push_back({size - n, n});
                }
            } else {
                if (!readNumber(first, a)) return {RangeStatus::kInvalid, {}};
                // Two numbers that both saturate compare equal and pass here; a >= size then marks
                // them unsatisfied.
                if (!last.empty() && (!readNumber(last, b) || b < a)) return {RangeStatus::kInvalid, {}};
                if (a >= size) {
                    unsatisfied = true;
                } else {
                    // Here size > a, so size - 1 cannot wrap. With size 1234, "1200-5000" ends at
                    // 1233 and has length 34.
                    std::uint64_t end = last.empty() || b >= size ? size - 1 : b;
                    out.ranges.push_back({a, end - a + 1});
                }
            }
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    // A single usable range is enough; those beyond the end are then dropped silently.
    if (!out.ranges.empty())
        out.status = RangeStatus::kSatisfiable;
    else if (unsatisfied)
        out.status = RangeStatus::kUnsatisfiable;
    return out;
}

std::string contentRange(const ByteRange& r, std::uint64_t size) {
    // The last position is inclusive, so length must be at least 1 or the subtraction goes wrong.
    return "bytes " + std::to_string(r.start) + "-" + std::to_string(r.start + r.length - 1) + "/" +
           std::to_string(size);
}

Multipart multipartByteranges(const std::vector<ByteRange>& ranges, std::string_view contentType,
                              std::uint64_t size, std::string boundary) {
    Multipart m;
    m.boundary = std::move(boundary);
    for (size_t i = 0; i < ranges.size(); ++i) {
        // The line break before a later delimiter ends the previous part's bytes; the first part
        // has nothing before it to end.
        std::string head = i == 0 ? "--" : "\r\n--";
        head += m.boundary;
        head += "\r\nContent-Range: ";
        head += contentRange(ranges[i], size);
        if (!contentType.empty()) {
            head += "\r\nContent-Type: ";
            head += contentType;
        }
        head += "\r\n\r\n";
        // Counts the exact header text plus the range's bytes, so length holds only if the body is
        // sent as heads[i], range i, and finally tail.
        m.length += head.size() + ranges[i].length;
        m.heads.push_back(std::move(head));
    }
    m.tail = "\r\n--" + m.boundary + "--\r\n";
    m.length += m.tail.size();
    return m;
}

std::string randomBoundary() {
    unsigned char bytes[30];
    size_t got = 0;
    while (got < sizeof bytes) {
        // getrandom may deliver fewer bytes than asked, hence the loop. An error leaves it, and
        // the fallback then refills the whole array.
        ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    if (got < sizeof bytes) {
        // No kernel random source: a boundary only has to be unlikely to
        // occur in the file, so a seeded engine serves.
        std::mt19937_64 gen(
            static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
        for (auto& b : bytes) b = static_cast<unsigned char>(gen());
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(60);
    for (unsigned char b : bytes) {
        // High half first: 0x3f becomes "3f". Hexadecimal digits are legal in a boundary without
        // quoting, and 60 stay below MIME's limit of 70.
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

}  // namespace scribrel::http
